#pragma once

#include <chrono>
#include <optional>

namespace ra {

// The slowest a polled screen is grabbed while it stays still.
inline constexpr std::chrono::milliseconds slow_poll_interval{500};
// How long polling keeps the full rate after the last change before slowing down: typing and
// pointer movements come in bursts with short pauses.
inline constexpr std::chrono::milliseconds poll_hold{1000};

// When a screen that can only be polled is grabbed next. Each grab costs the same whether or
// not the screen changed, so while grabs come back unchanged the pace halves step by step down
// to the slow interval; the first change, or the viewer's input (the screen is about to
// change), brings back the full rate at once. A change is thus seen at most one slow interval
// after it happened.
class PollPace {
 public:
  using Clock = std::chrono::steady_clock;

  // `full` is the worker's frame interval; a slow interval shorter than that is never used.
  explicit PollPace(std::chrono::nanoseconds full,
                    std::chrono::nanoseconds slow = slow_poll_interval);

  // A grab that began at `started` came back changed or not: when to begin the next one.
  Clock::time_point grabbed(Clock::time_point started, bool changed);
  // The viewer sent input at `now` while the next grab was planned for `planned`: when to
  // begin it now.
  Clock::time_point input(Clock::time_point now, Clock::time_point planned);

  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  std::chrono::nanoseconds full_;
  std::chrono::nanoseconds slow_;
  std::chrono::nanoseconds interval_;
  // The last change or input; polling counts as lively from its first grab.
  std::optional<Clock::time_point> lively_;
};

}  // namespace ra
