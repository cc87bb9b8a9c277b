#include <windows.h>

#include "inject/screen.hpp"

namespace ra {

ScreenSize primary_screen_size() {
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  return {width >= 1 ? static_cast<std::uint32_t>(width) : 1920u,
          height >= 1 ? static_cast<std::uint32_t>(height) : 1080u};
}

}  // namespace ra
