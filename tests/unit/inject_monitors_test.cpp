/*
 * Checks how the monitors the system reports become the list offered for selection. Ordering picks
 * one primary, cuts rectangles to the screen bounds when these are given, drops what is left
 * without area and numbers the rest. If nothing remains, a single monitor of the fallback size
 * stands in, so the list is not empty. A second function computes the rectangle around a finished
 * list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inject/monitors.hpp"

namespace ra {

// GoogleTest finds this through argument-dependent lookup, which searches the namespace of
// MonitorInfo but not an unnamed namespace inside it. Moved down into that one, it would be
// ignored and failures would print without this text.
void PrintTo(const MonitorInfo& m, std::ostream* out) {
  *out << "monitor " << m.index << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y
       << (m.primary ? " primary" : "") << " " << m.name.value_or("(no name)");
}

namespace {

constexpr ScreenSize fallback{1920, 1080};

TEST(OrderMonitors, ThePrimaryComesFirstAndTheOthersKeepTheSystemsOrder) {
  struct Case {
    const char* what;
    std::vector<FoundMonitor> found;
    std::optional<DesktopRect> bounds;
    std::vector<MonitorInfo> listed;
  };
  // Found entries are x, y, width, height, flag and name; listed ones have the index in front.
  // Indexes are given after sorting and dropping, so they run from 0 without gaps. With two
  // flagged monitors, just the first keeps its flag. In the cutting case, B spans 1280 to 2880
  // across and -100 to 800 down, and the 2560 by 720 screen leaves 1280 by 720 at 1280,0.
  const Case cases[] = {
      {"nothing listed: one monitor of the fallback size",
       {},
       std::nullopt,
       {{0, 0, 0, 1920, 1080, true, std::nullopt}}},
      {"the flagged one first, wherever it is listed",
       {{-1920, 0, 1920, 1080, false, "\\\\.\\DISPLAY2"},
        {0, 0, 2560, 1440, true, "\\\\.\\DISPLAY1"},
        {2560, -300, 1080, 1920, false, "\\\\.\\DISPLAY3"}},
       std::nullopt,
       {{0, 0, 0, 2560, 1440, true, "\\\\.\\DISPLAY1"},
        {1, -1920, 0, 1920, 1080, false, "\\\\.\\DISPLAY2"},
        {2, 2560, -300, 1080, 1920, false, "\\\\.\\DISPLAY3"}}},
      {"a flagged one away from the origin still comes first",
       {{0, 0, 1280, 720, false, "LEFT"}, {1280, 0, 1280, 720, true, "RIGHT"}},
       DesktopRect{0, 0, 2560, 720},
       {{0, 1280, 0, 1280, 720, true, "RIGHT"}, {1, 0, 0, 1280, 720, false, "LEFT"}}},
      {"none flagged: the one holding the origin",
       {{1280, 0, 1280, 720, false, "B"}, {0, 0, 1280, 720, false, "A"}},
       DesktopRect{0, 0, 2560, 720},
       {{0, 0, 0, 1280, 720, true, "A"}, {1, 1280, 0, 1280, 720, false, "B"}}},
      {"none flagged and none at the origin: the first listed",
       {{100, 0, 800, 600, false, std::nullopt}, {900, 0, 800, 600, false, std::nullopt}},
       std::nullopt,
       {{0, 100, 0, 800, 600, true, std::nullopt}, {1, 900, 0, 800, 600, false, std::nullopt}}},
      {"two flagged: the first of them",
       {{0, 0, 800, 600, false, "A"},
        {800, 0, 800, 600, true, "B"},
        {1600, 0, 800, 600, true, "C"}},
       std::nullopt,
       {{0, 800, 0, 800, 600, true, "B"},
        {1, 0, 0, 800, 600, false, "A"},
        {2, 1600, 0, 800, 600, false, "C"}}},
      {"cut to the screen; one wholly outside or without area is left out",
       {{0, 0, 1280, 720, true, "A"},
        {1280, -100, 1600, 900, false, "B"},
        {4000, 0, 800, 600, false, "C"},
        {0, 0, 0, 720, false, "D"},
        {0, 0, 1280, -5, false, "E"}},
       DesktopRect{0, 0, 2560, 720},
       {{0, 0, 0, 1280, 720, true, "A"}, {1, 1280, 0, 1280, 720, false, "B"}}},
      {"every one outside the screen: the fallback",
       {{3000, 0, 800, 600, true, "A"}},
       DesktopRect{0, 0, 2560, 720},
       {{0, 0, 0, 1920, 1080, true, std::nullopt}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_monitors(c.found, c.bounds, fallback), c.listed) << c.what;
  }
}

TEST(OrderMonitors, TheBoundingRectHoldsEveryMonitor) {
  const std::vector<MonitorInfo> monitors = {
      {0, 0, 0, 2560, 1440, true, std::nullopt},
      {1, -1920, 200, 1920, 1080, false, std::nullopt},
      {2, 2560, -300, 1080, 1920, false, std::nullopt},
  };
  // The left edge is -1920 and the right edge 2560 + 1080 = 3640, so the width is 5560. The top is
  // -300 and the lowest edge is -300 + 1920 = 1620, so the height is 1920.
  EXPECT_EQ(bounding_rect(monitors), (DesktopRect{-1920, -300, 5560, 1920}));
  EXPECT_EQ(bounding_rect({monitors.front()}), (DesktopRect{0, 0, 2560, 1440}));
}

}  // namespace
}  // namespace ra
