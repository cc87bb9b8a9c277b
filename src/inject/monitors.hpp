#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inject/screen.hpp"
#include "protocol/records.hpp"

namespace ra {

// A monitor as the system lists it, before it is given its place in the viewer's list.
struct FoundMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;  // flagged primary by the system
  std::optional<std::string> name;
};

// The viewer's list from the system's: first the primary monitor (the one the system flags,
// else the one holding the desktop's origin, else the first listed), then the others in the
// system's order. Each is cut to `bounds` where given, since nothing outside them can be
// grabbed; one left without area is left out. Without any monitor, one of `fallback` at the
// origin.
std::vector<MonitorInfo> order_monitors(const std::vector<FoundMonitor>& found,
                                        const std::optional<DesktopRect>& bounds,
                                        ScreenSize fallback);

// The smallest rectangle holding every monitor.
DesktopRect bounding_rect(const std::vector<MonitorInfo>& monitors);

}  // namespace ra
