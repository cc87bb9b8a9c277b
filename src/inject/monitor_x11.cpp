/*
 * Reads the monitor layout of an X server. read_monitors takes the root window's size from
 * root_area, collects the RandR monitors if the server supports them, and leaves clipping,
 * ordering and numbering to order_monitors. The root size serves there both as the bounds and as
 * the fallback.
 */
#include "inject/monitor_x11.hpp"

#include "inject/monitors.hpp"

#include <X11/extensions/Xrandr.h>

#include <optional>
#include <string>

namespace ra {
namespace {

// Monitor objects arrived with RandR 1.5, so 1.4 is refused and 1.5 or 2.0 accepted. The version
// is asked only when the extension exists.
bool has_monitors(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

std::optional<std::string> atom_name(Display* display, Atom atom) {
  if (atom == None) return std::nullopt;
  char* text = XGetAtomName(display, atom);
  if (!text) return std::nullopt;
  // Copied first, as Xlib's string must be released with XFree.
  std::string name(text);
  XFree(text);
  return name;
}

}  // namespace

DesktopRect root_area(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  // Asked of the server: the connection's own copy of the size is not kept up to date when
  // RandR resizes the screen.
  if (!XGetGeometry(display, root, &parent, &x, &y, &width, &height, &border, &depth)) {
    const int screen = DefaultScreen(display);
    return {0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
            static_cast<std::uint32_t>(DisplayHeight(display, screen))};
  }
  // The origin is always 0, 0; the position the server reports is ignored.
  return {0, 0, width, height};
}

std::vector<MonitorInfo> read_monitors(Display* display) {
  const DesktopRect root = root_area(display);
  std::vector<FoundMonitor> found;
  if (has_monitors(display)) {
    int count = 0;
    // True limits the answer to active monitors.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      found.push_back({m.x, m.y, m.width, m.height, m.primary != 0, atom_name(display, m.name)});
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  // An empty list is fine here: the result is then one monitor covering the root window.
  return order_monitors(found, root, ScreenSize{root.width, root.height});
}

}  // namespace ra
