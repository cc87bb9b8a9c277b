/*
 * Opens X connections whose protocol errors are swallowed. Xlib has one error handler per process,
 * so it is installed once and looks up the failing display in a mutex-guarded list that
 * open_display and the closer maintain.
 */
#include "inject/display_x11.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ra {
namespace {

std::mutex registry_mutex;
std::vector<Display*> quiet_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    if (std::find(quiet_displays.begin(), quiet_displays.end(), display) != quiet_displays.end()) {
      return 0;
    }
  }
  // Runs after the lock is released, so a previous handler that closes one of these displays does
  // not deadlock.
  return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  {
    std::lock_guard lock(registry_mutex);
    std::erase(quiet_displays, display);
  }
  XCloseDisplay(display);
}

Result<DisplayPtr> open_display() {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  std::lock_guard lock(registry_mutex);
  quiet_displays.push_back(display);
  return DisplayPtr(display);
}

}  // namespace ra
