#include "consent/window.hpp"

#include <algorithm>

namespace ra {

Rect window_rect(const WindowSpec& layout, Size screen) {
  const Size size = layout.size;
  if (layout.placement == Placement::TopRight) {
    // 24 pixels in from the right edge and down from the top, never off the screen's
    // top-left corner.
    int x = std::max(screen.width - size.width - 24, 0);
    int y = std::max(std::min(screen.height - size.height - 24, 24), 0);
    return {x, y, size.width, size.height};
  }
  int x = (screen.width - size.width) / 2;
  int y = (screen.height - size.height) / 3;
  return {x < 1 ? 0 : x, y < 1 ? 0 : y, size.width, size.height};
}

}  // namespace ra
