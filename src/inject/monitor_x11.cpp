#include "inject/monitor_x11.hpp"

#include <X11/extensions/Xrandr.h>

namespace ra {

MonitorRect primary_monitor(Display* display, bool has_randr) {
  Window root = DefaultRootWindow(display);
  if (has_randr) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.x <= 0 && 0 < m.x + m.width && m.y <= 0 && 0 < m.y + m.height) {
        MonitorRect rect{m.x, m.y, m.width, m.height};
        XRRFreeMonitors(monitors);
        return rect;
      }
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  int screen = DefaultScreen(display);
  return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

}  // namespace ra
