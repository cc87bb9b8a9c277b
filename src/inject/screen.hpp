#pragma once

#include <cstdint>
#include <vector>

#include "protocol/records.hpp"

namespace ra {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A rectangle of the desktop, in desktop pixels.
struct DesktopRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DesktopRect&) const = default;
};

// The primary screen's size as the hello reports it; 1920x1080 when it cannot be learnt.
ScreenSize primary_screen_size();

// The desktop's monitors: index 0 the primary one, then the others in the system's order.
// Never empty: where the system gives no list, one monitor of primary_screen_size() at the
// origin.
std::vector<MonitorInfo> list_monitors();

// The rectangle that absolute pointer positions span: the virtual desktop on Windows, the
// root window on X.
DesktopRect desktop_area();

}  // namespace ra
