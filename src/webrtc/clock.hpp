#pragma once

#include <chrono>
#include <memory>

#include "net/asio.hpp"

namespace ra::webrtc {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Where the peer task reads the time and waits for it. The 15 s open deadline and the
// STUN phase are rules about elapsed time; tests swap in a clock they move by hand.
class PeerClock {
 public:
  virtual ~PeerClock() = default;
  virtual Instant now() = 0;
  // True once `at` is reached; false when the wait was cancelled first.
  virtual net::awaitable<bool> wait_until(Instant at) = 0;
};

// The monotonic system clock and Asio timers.
std::shared_ptr<PeerClock> steady_peer_clock();

}  // namespace ra::webrtc
