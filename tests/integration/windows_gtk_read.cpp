// Reads what the GTK windows of this process show, on the UI thread that owns them: a person
// sees a button's text, which no X tool can read back.
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "consent/ui_thread_gtk.hpp"
#include "windows_gtk_read.hpp"

namespace ra::test {
namespace {

std::vector<std::string> labels_on_ui(const std::string& title) {
  std::vector<std::string> labels;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    const char* name = gtk_window_get_title(window);
    if (!name || title != name || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    if (!content || !GTK_IS_CONTAINER(content)) continue;
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_BUTTON(c->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(c->data)));
    }
    g_list_free(children);
  }
  g_list_free(windows);
  return labels;
}

}  // namespace

std::vector<std::string> button_labels(const std::string& title) {
  auto labels = std::make_shared<std::promise<std::vector<std::string>>>();
  auto read = labels->get_future();
  invoke_on_ui([title, labels] { labels->set_value(labels_on_ui(title)); });
  return read.get();
}

}  // namespace ra::test
