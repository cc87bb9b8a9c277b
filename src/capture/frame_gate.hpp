#pragma once

#include <chrono>
#include <optional>

namespace ra {

// Keeps frames to the worker's rate where the system cannot be told the rate: a frame that
// comes sooner than one interval after the last one let through is held back unread, and the
// newest frame held back is let through once the interval has passed, so that the last change
// of a burst is never lost.
class FrameGate {
 public:
  using Clock = std::chrono::steady_clock;

  // A zero interval lets every frame through.
  explicit FrameGate(std::chrono::nanoseconds interval) : interval_(interval) {}

  // A frame arrived at `now`: true when it may be read now; otherwise it is held back until
  // due().
  bool arrive(Clock::time_point now);
  // When the frame held back may be read; nothing when none is held back.
  std::optional<Clock::time_point> due() const;
  // True when a frame is held back and its time has come; it then counts as let through.
  bool release(Clock::time_point now);

 private:
  std::chrono::nanoseconds interval_;
  std::optional<Clock::time_point> passed_;
  bool held_ = false;
};

}  // namespace ra
