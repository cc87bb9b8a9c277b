/*
 * Answers each question from an X display opened for that call; when none opens, the answer is a
 * 1920x1080 screen at the origin.
 */
#include "inject/screen.hpp"

#include "inject/display_x11.hpp"
#include "inject/monitor_x11.hpp"
#include "inject/monitors.hpp"

namespace ra {
namespace {

constexpr ScreenSize unknown_screen{1920, 1080};

}  // namespace

ScreenSize primary_screen_size() {
  // The list is never empty and starts with the primary monitor, so front() needs no check.
  const MonitorInfo primary = list_monitors().front();
  return {primary.width, primary.height};
}

std::vector<MonitorInfo> list_monitors() {
  auto display = open_display();
  if (!display) return order_monitors({}, std::nullopt, unknown_screen);
  return read_monitors(display->get());
}

DesktopRect desktop_area() {
  auto display = open_display();
  if (!display) return {0, 0, unknown_screen.width, unknown_screen.height};
  return root_area(display->get());
}

}  // namespace ra
