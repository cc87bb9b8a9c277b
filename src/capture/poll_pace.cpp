#include "capture/poll_pace.hpp"

#include <algorithm>

namespace ra {

PollPace::PollPace(std::chrono::nanoseconds full, std::chrono::nanoseconds slow)
    : full_(full), slow_(std::max(full, slow)), interval_(full) {}

PollPace::Clock::time_point PollPace::grabbed(Clock::time_point started, bool changed) {
  if (changed || !lively_) {
    lively_ = started;
    interval_ = full_;
  } else if (started - *lively_ >= poll_hold) {
    interval_ = std::min(slow_, interval_ * 2);
  }
  return started + interval_;
}

PollPace::Clock::time_point PollPace::input(Clock::time_point now, Clock::time_point planned) {
  lively_ = now;
  interval_ = full_;
  return std::min(planned, now + full_);
}

}  // namespace ra
