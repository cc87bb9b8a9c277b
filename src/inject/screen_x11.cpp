#include "inject/screen.hpp"

#include "inject/display_x11.hpp"
#include "inject/monitor_x11.hpp"

#include <X11/extensions/Xrandr.h>

namespace ra {

ScreenSize primary_screen_size() {
  ScreenSize size{1920, 1080};
  auto display = open_display();
  if (!display) return size;
  int event_base = 0;
  int error_base = 0;
  bool randr = XRRQueryExtension(display->get(), &event_base, &error_base);
  MonitorRect rect = primary_monitor(display->get(), randr);
  if (rect.width >= 1) size.width = static_cast<std::uint32_t>(rect.width);
  if (rect.height >= 1) size.height = static_cast<std::uint32_t>(rect.height);
  return size;
}

}  // namespace ra
