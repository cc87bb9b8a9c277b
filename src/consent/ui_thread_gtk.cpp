#include "consent/ui_thread_gtk.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace ra {
namespace {

struct UiThread {
  std::once_flag started;
  Status thread;
  Status display;
};

UiThread& ui() {
  // Never destroyed: the thread runs until the process exits.
  static auto* state = new UiThread;
  return *state;
}

void run_ui(std::promise<Status> ready, std::string display) {
  pthread_setname_np(pthread_self(), "veskos-agent-ui");
  gdk_set_allowed_backends("x11");
  // GTK would switch the whole process to the user's locale; other threads format numbers
  // and rely on the C locale.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    ready.set_value(fail("cannot open the X display " + display));
    return;
  }
  // Ready only once the loop runs and so owns the default context: until then
  // g_main_context_invoke would run a task on the calling thread instead of this one.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<std::promise<Status>*>(data)->set_value({});
        return G_SOURCE_REMOVE;
      },
      &ready, nullptr);
  gtk_main();
}

void start() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    ui().display = fail("no X display to show windows on (DISPLAY is not set)");
    return;
  }
  std::promise<Status> ready;
  auto result = ready.get_future();
  try {
    std::thread(run_ui, std::move(ready), std::string(display)).detach();
  } catch (const std::system_error& e) {
    ui().thread = fail(e.what());
    return;
  }
  ui().display = result.get();
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

Status start_ui_thread() {
  std::call_once(ui().started, start);
  return ui().thread;
}

Status ui_display() {
  if (auto started = start_ui_thread(); !started) return started;
  return ui().display;
}

void invoke_on_ui(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

}  // namespace ra
