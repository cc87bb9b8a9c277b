/*
 * Turns the monitors a platform reports into the numbered list used elsewhere, and computes the
 * rectangle around such a list. order_monitors clips each monitor to optional bounds, drops the
 * empty ones, moves the main one to the front and numbers them from 0. Edges are computed in 64
 * bits, because a 32-bit position plus a size can overflow.
 */
#include "inject/monitors.hpp"

#include <algorithm>
#include <iterator>

namespace ra {
namespace {

struct Span {
  std::int64_t begin;
  std::int64_t end;
};

// Spans that do not overlap give an end at or before the begin, which the caller treats as empty.
Span cut(Span span, std::optional<Span> bounds) {
  if (!bounds) return span;
  return {std::max(span.begin, bounds->begin), std::min(span.end, bounds->end)};
}

// Half-open on both axes: a monitor at x -1920 with width 1920 ends at 0 and does not hold the
// origin.
bool holds_origin(const FoundMonitor& m) {
  return m.x <= 0 && 0 < std::int64_t{m.x} + m.width && m.y <= 0 &&
         0 < std::int64_t{m.y} + m.height;
}

}  // namespace

std::vector<MonitorInfo> order_monitors(const std::vector<FoundMonitor>& found,
                                        const std::optional<DesktopRect>& bounds,
                                        ScreenSize fallback) {
  std::optional<Span> across;
  std::optional<Span> down;
  if (bounds) {
    across = Span{bounds->x, std::int64_t{bounds->x} + bounds->width};
    down = Span{bounds->y, std::int64_t{bounds->y} + bounds->height};
  }
  std::vector<FoundMonitor> usable;
  for (const FoundMonitor& m : found) {
    const Span h = cut({m.x, std::int64_t{m.x} + m.width}, across);
    const Span v = cut({m.y, std::int64_t{m.y} + m.height}, down);
    // Also drops monitors reported with a zero or negative size.
    if (h.end <= h.begin || v.end <= v.begin) continue;
    FoundMonitor kept = m;
    // The narrowing loses nothing: the begin is one of two 32-bit positions, and clipping never
    // enlarges a size.
    kept.x = static_cast<std::int32_t>(h.begin);
    kept.y = static_cast<std::int32_t>(v.begin);
    kept.width = static_cast<std::int32_t>(h.end - h.begin);
    kept.height = static_cast<std::int32_t>(v.end - v.begin);
    usable.push_back(std::move(kept));
  }
  if (usable.empty()) {
    // Callers can count on at least one monitor, even with nothing found.
    return {MonitorInfo{0, 0, 0, fallback.width, fallback.height, true, std::nullopt}};
  }

  // The first monitor flagged primary wins, then the first holding the origin, then the first in
  // the list.
  auto first =
      std::find_if(usable.begin(), usable.end(), [](const FoundMonitor& m) { return m.primary; });
  if (first == usable.end()) first = std::find_if(usable.begin(), usable.end(), holds_origin);
  if (first == usable.end()) first = usable.begin();
  // Moves only the chosen one and keeps the order of the rest: A, B, C with C chosen becomes C, A,
  // B.
  std::rotate(usable.begin(), first, std::next(first));

  std::vector<MonitorInfo> out;
  for (const FoundMonitor& m : usable) {
    const auto index = static_cast<std::uint32_t>(out.size());
    // Primary follows from index 0 and not from the reported flag, so exactly one monitor has it.
    out.push_back(MonitorInfo{index, m.x, m.y, static_cast<std::uint32_t>(m.width),
                              static_cast<std::uint32_t>(m.height), index == 0, m.name});
  }
  return out;
}

// Monitors at x -1280 with width 1280 and at x 0 with width 1920 give left -1280, right 1920 and
// width 3200.
DesktopRect bounding_rect(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {};
  std::int64_t left = monitors.front().x;
  std::int64_t top = monitors.front().y;
  std::int64_t right = left;
  std::int64_t bottom = top;
  for (const MonitorInfo& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max(right, std::int64_t{m.x} + m.width);
    bottom = std::max(bottom, std::int64_t{m.y} + m.height);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace ra
