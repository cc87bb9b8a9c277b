/*
 * Implements the peer clock with the steady clock and a separate Asio timer for each wait.
 */
#include "webrtc/clock.hpp"

namespace ra::webrtc {
namespace {

class SteadyPeerClock final : public PeerClock {
 public:
  Instant now() override { return Clock::now(); }

  net::awaitable<bool> wait_until(Instant at) override {
    net::asio::steady_timer timer(co_await net::asio::this_coro::executor, at);
    // Cancellation arrives as an error code here, and becomes false.
    auto [ec] = co_await timer.async_wait(net::use_tuple);
    co_return !ec;
  }
};

}  // namespace

std::shared_ptr<PeerClock> steady_peer_clock() {
  return std::make_shared<SteadyPeerClock>();
}

}  // namespace ra::webrtc
