/*
 * Remembers when the last frame passed and whether a newer one is held; a held frame falls due one
 * interval after that pass.
 */
#include "capture/frame_gate.hpp"

namespace ra {

bool FrameGate::arrive(Clock::time_point now) {
  if (passed_ && now < *passed_ + interval_) {
    held_ = true;
    return false;
  }
  passed_ = now;
  held_ = false;
  return true;
}

std::optional<FrameGate::Clock::time_point> FrameGate::due() const {
  if (!held_) return std::nullopt;
  // held_ is set only once passed_ has a value, so this dereference is valid.
  return *passed_ + interval_;
}

bool FrameGate::release(Clock::time_point now) {
  if (!held_ || now < *passed_ + interval_) return false;
  passed_ = now;
  held_ = false;
  return true;
}

}  // namespace ra
