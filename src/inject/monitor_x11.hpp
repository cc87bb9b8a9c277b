#pragma once

// Our headers come before Xlib, whose Status macro would rewrite ra::Status.
#include "inject/screen.hpp"

#include <X11/Xlib.h>

#include <vector>

namespace ra {

// The RandR 1.5 monitors in the viewer's order (see order_monitors), cut to the root
// window; the root window alone where the server has no monitors to tell.
std::vector<MonitorInfo> read_monitors(Display* display);

// The root window, which absolute positions over the whole desktop span.
DesktopRect root_area(Display* display);

}  // namespace ra
