/*
 * Shows windows and message boxes with GTK, handing the widget work to the UI thread through
 * invoke_on_ui. There a GtkWindowState is attached to its window's signals, so a click or close
 * request reaches the window's procedure. GTK's destroy signal ends each window: it clears the
 * slot and frees the state. open reports its outcome through the callback, while message_box
 * blocks its caller until the dialog is answered.
 */
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "consent/ui_thread_gtk.hpp"
#include "consent/window.hpp"

namespace ra {
namespace {

// One open window, owned by the UI thread; freed when GTK destroys the window.
struct GtkWindowState final : WindowUi {
  std::shared_ptr<WindowSlot> slot;
  std::unique_ptr<WindowProcedure> procedure;
  GtkWidget* window = nullptr;
  // In the order of layout.controls, so an index from the procedure finds its control. The widgets
  // belong to GTK; these pointers only borrow them.
  std::vector<GtkWidget*> controls;

  void set_text(std::size_t control, std::string_view text) override {
    GtkWidget* widget = controls.at(control);
    // GTK wants a terminated string, which a string_view does not promise.
    std::string value(text);
    if (GTK_IS_LABEL(widget)) {
      gtk_label_set_text(GTK_LABEL(widget), value.c_str());
    } else {
      gtk_button_set_label(GTK_BUTTON(widget), value.c_str());
    }
  }
};

// Styles this one widget: a provider added to a widget's own context does not apply to its
// children. The context takes its own reference, so the local one is dropped at the end.
void add_css(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

Rect primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor, so the first one stands in. With no monitor at all the
  // result is an empty rectangle at 0,0.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

void on_clicked(GtkButton* button, gpointer data) {
  auto* state = static_cast<GtkWindowState*>(data);
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "control-id"));
  // The procedure may have the window destroyed, which frees state.
  if (state->procedure->command(id, *state)) gtk_widget_destroy(state->window);
}

// Runs when the person closes the window. The procedure hears of it first, then the FALSE result
// leads GTK on to on_destroy, which frees it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowState*>(data)->procedure->close();
  return FALSE;  // let GTK destroy the window
}

// Every destruction ends here, whether it began with a click, a close request or a posted
// wm_close. Nothing may use the state afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<GtkWindowState*>(data);
  state->slot->window.store(nullptr);
  delete state;
}

GtkWidget* make_control(const ControlSpec& control) {
  GtkWidget* widget;
  if (control.kind == ControlSpec::Kind::Button) {
    widget = gtk_button_new_with_label(control.text.c_str());
    // Only buttons carry an id, packed into the pointer itself; on_clicked unpacks it the same
    // way.
    g_object_set_data(G_OBJECT(widget), "control-id", GINT_TO_POINTER(control.id));
  } else {
    widget = gtk_label_new(control.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    gtk_label_set_yalign(GTK_LABEL(widget), 0);
    // Labels without a font of their own wrap, breaking inside a word if it is too long for a
    // line. Labels with a font do not wrap.
    if (!control.font) {
      gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
    }
  }
  // A height of 20 becomes 20 * 4 / 5 = 16 px. The division is on integers, so 18 gives 14.
  if (control.font) {
    // A Win32 font height is the character cell; GTK sizes the em, about four fifths of it.
    add_css(widget, "* { font-family: \"" + control.font->face + "\", sans-serif; font-size: " +
                        std::to_string(control.font->height * 4 / 5) +
                        "px; font-weight: " + std::to_string(control.font->weight) + "; }");
  }
  // A minimum, not a fixed size: a widget whose text needs more room grows beyond its rectangle.
  gtk_widget_set_size_request(widget, control.rect.width, control.rect.height);
  return widget;
}

// Must run on the UI thread. The state is held by a raw pointer from here on, and on_destroy is
// what deletes it.
void create_window(const WindowSpec& layout, std::shared_ptr<WindowSlot> slot,
                   std::unique_ptr<WindowProcedure> procedure,
                   const std::function<void(Status)>& opened) {
  auto* state = new GtkWindowState;
  state->slot = std::move(slot);
  state->procedure = std::move(procedure);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_widget_set_name(window, layout.class_name.c_str());
  gtk_window_set_title(GTK_WINDOW(window), layout.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), (layout.ex_style & win::ws_ex_topmost) != 0);
  add_css(window, "window { background-color: rgb(" + std::to_string(layout.background.r) + "," +
                      std::to_string(layout.background.g) + "," +
                      std::to_string(layout.background.b) + "); }");
  Rect monitor = primary_monitor();
  // window_rect is given only the monitor's size, so its result is relative to that monitor and
  // the origin is added below. On a monitor starting at x 1920, a place.x of 100 moves the window
  // to 2020.
  Rect place = window_rect(layout, {monitor.width, monitor.height});
  gtk_window_move(GTK_WINDOW(window), monitor.x + place.x, monitor.y + place.y);

  GtkWidget* fixed = gtk_fixed_new();
  // The window cannot be resized by the person and takes its size from this request.
  gtk_widget_set_size_request(fixed, place.width, place.height);
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GtkWidget* default_button = nullptr;
  for (const auto& control : layout.controls) {
    GtkWidget* widget = make_control(control);
    gtk_fixed_put(GTK_FIXED(fixed), widget, control.rect.x, control.rect.y);
    // Done for labels too, before the continue below, or the indexes used by set_text would no
    // longer match the layout.
    state->controls.push_back(widget);
    if (control.kind != ControlSpec::Kind::Button) continue;
    g_signal_connect(widget, "clicked", G_CALLBACK(on_clicked), state);
    if (control.style & win::bs_defpushbutton) default_button = widget;
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);

  gtk_widget_show_all(window);
  if (default_button) {
    // The safe answer is the one Enter gives.
    gtk_widget_set_can_default(default_button, TRUE);
    // GTK takes a default widget only if it has been marked as able to be one, so the order of
    // these calls matters.
    gtk_window_set_default(GTK_WINDOW(window), default_button);
    gtk_widget_grab_focus(default_button);
  }
  gtk_window_present(GTK_WINDOW(window));
  // Published once the signals are connected, so that a later destruction is sure to clear the
  // slot again.
  state->slot->window.store(state);
  // Last: a window that opened too late is closed again from inside this call.
  opened({});
}

void deliver(GtkWindowState& state, unsigned message) {
  if (message == win::wm_close) {
    // gtk_widget_destroy does not raise delete-event, so on_delete will not run and the procedure
    // has to be told here. The state is gone after the next line.
    state.procedure->close();
    gtk_widget_destroy(state.window);
  } else {
    state.procedure->app_message(message, state);
  }
}

int answer_id(int response) {
  switch (response) {
    case GTK_RESPONSE_YES:
      return win::id_yes;
    case GTK_RESPONSE_NO:
      return win::id_no;
    case GTK_RESPONSE_OK:
      return win::id_ok;
    // Closing the dialog without pressing a button lands here, so even a yes/no box can answer
    // id_cancel. Callers must not take every answer other than id_no for a yes.
    default:
      return win::id_cancel;
  }
}

void show_box(const MessageBoxSpec& box, std::shared_ptr<std::promise<int>> answer) {
  // The low four bits of the flags choose the buttons and the next four the icon. Any button set
  // other than yes/no is shown with a single OK, and an icon that is neither warning nor error
  // becomes the information one.
  bool yes_no = (box.flags & 0xF) == win::mb_yesno;
  const char* icon = "dialog-information";
  if ((box.flags & 0xF0) == win::mb_iconwarning) icon = "dialog-warning";
  if ((box.flags & 0xF0) == win::mb_iconerror) icon = "dialog-error";

  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), (box.flags & win::mb_topmost) != 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 16);
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  GtkWidget* text = gtk_label_new(box.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 70);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);

  if (yes_no) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO);
    // Enter gives Yes unless mb_defbutton2 moves the default to the second button, No.
    gtk_dialog_set_default_response(
        GTK_DIALOG(dialog), (box.flags & win::mb_defbutton2) ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }

  // A signal handler carries only a plain pointer, so the shared_ptr is put on the heap. The last
  // callback deletes it when GTK drops the handler, which keeps the promise alive for as long as a
  // response can arrive.
  auto* pending = new std::shared_ptr<std::promise<int>>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        (*static_cast<std::shared_ptr<std::promise<int>>*>(data))->set_value(answer_id(response));
        // A promise takes only one value, and a second set_value would throw. Destroying the
        // dialog right away ends its responses.
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      pending,
      +[](gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<std::promise<int>>*>(data);
      },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkWindows final : public WindowSystem {
 public:
  Result<int> message_box(const MessageBoxSpec& box) override {
    if (auto ready = ui_display(); !ready) return ready.failure();
    auto answer = std::make_shared<std::promise<int>>();
    auto result = answer->get_future();
    invoke_on_ui([box, answer] { show_box(box, answer); });
    // Blocks until show_box's response handler sets the value. Called on the UI thread, this would
    // wait for a dialog that needs the same thread to run.
    return result.get();
  }

  Status open(WindowSpec layout, std::shared_ptr<WindowSlot> slot,
              std::unique_ptr<WindowProcedure> procedure,
              std::function<void(Status)> opened) override {
    if (auto started = start_ui_thread(); !started) return started;
    if (auto ready = ui_display(); !ready) {
      // A missing display is reported through the callback, not the return value, so open_window
      // words it as a window failure and not as a thread failure.
      opened(ready);
      return {};
    }
    // std::function needs a copyable task; the procedure rides along in a shared_ptr.
    auto owned = std::make_shared<std::unique_ptr<WindowProcedure>>(std::move(procedure));
    invoke_on_ui(
        [layout = std::move(layout), slot = std::move(slot), owned, opened = std::move(opened)] {
          create_window(layout, slot, std::move(*owned), opened);
        });
    return {};
  }

  void post(const std::shared_ptr<WindowSlot>& slot, unsigned message) override {
    invoke_on_ui([slot, message] {
      // Checked here, on the thread that destroys windows, so the state cannot vanish.
      if (auto* state = static_cast<GtkWindowState*>(slot->window.load())) deliver(*state, message);
    });
  }
};

}  // namespace

WindowSystem& window_system() {
  static GtkWindows windows;
  return windows;
}

}  // namespace ra
