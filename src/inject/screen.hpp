#pragma once

#include <cstdint>

namespace ra {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The primary screen's size as the hello reports it; 1920x1080 when it cannot be learnt.
ScreenSize primary_screen_size();

}  // namespace ra
