#pragma once

#include <X11/Xlib.h>

namespace ra {

struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The primary monitor: the RandR monitor that contains the origin, else the whole root
// window.
MonitorRect primary_monitor(Display* display, bool has_randr);

}  // namespace ra
