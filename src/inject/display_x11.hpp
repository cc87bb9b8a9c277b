#pragma once

// Our headers come before Xlib, whose Status macro would rewrite ra::Status.
#include "util/result.hpp"

#include <X11/Xlib.h>

#include <memory>

namespace ra {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of the calling thread's own to the X server named by DISPLAY. Protocol
// errors on it (a clipboard requestor that went away, a device unplugged while asked
// about) are ignored instead of ending the process, as Xlib would by default.
Result<DisplayPtr> open_display();

}  // namespace ra
