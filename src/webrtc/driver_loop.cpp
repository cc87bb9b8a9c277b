#include "webrtc/driver.hpp"

#include <algorithm>

namespace ra::webrtc {

PeerDriver::PeerDriver(Peer& peer, PeerLink link)
    : peer_(peer), link_(std::move(link)), inbox_(link_.commands), timer_(peer.clock->now()) {
  if (peer_.allocation) relayed_ = to_rtc(peer_.allocation->relayed_address);
}

WaitSources PeerDriver::sources(bool with_commands) {
  WaitSources s;
  s.clock = peer_.clock.get();
  s.timer = timer_;
  s.socket = &peer_.socket;
  s.buffer = buffer_;
  if (peer_.allocation) s.relay = &peer_.allocation->connection;
  if (with_commands) s.commands = &inbox_;
  return s;
}

net::awaitable<Status> PeerDriver::run() {
  log_skipped_relays();
  if (auto sent = co_await send_binding_requests(); !sent) co_return sent;
  if (!in_stun_phase()) end_stun_phase();
  if (auto drained = co_await drain(); !drained) co_return drained;
  co_return co_await main_loop();
}

net::awaitable<Status> PeerDriver::refresh_if_due() {
  // The allocation keeps its times on the relay client's own clock.
  if (!peer_.allocation || turn::Clock::now() < peer_.allocation->refresh_at) co_return Status{};
  co_await turn::refresh(*peer_.allocation);
  co_return co_await feed_backlog();
}

net::awaitable<Status> PeerDriver::on_network(Wakeup& woke) {
  if (std::holds_alternative<TimerDue>(woke)) co_return co_await on_timer();
  if (auto* in = std::get_if<DatagramIn>(&woke)) {
    if (from_stun_server(*in)) co_return co_await on_binding_answer({buffer_.data(), in->size});
    co_return co_await on_datagram(*in);
  }
  if (auto* frame = std::get_if<RelayFrameIn>(&woke)) {
    co_return co_await on_relay_frame(std::move(*frame));
  }
  co_return Status{};
}

net::awaitable<Status> PeerDriver::main_loop() {
  while (true) {
    end_stun_phase_if_due();
    if (!channel().open && peer_.clock->now() >= open_deadline_) {
      co_return fail("the peer connection did not open a `" + std::string(session_channel_label) +
                     "` channel within " + std::to_string(kOpenLimit.count()) + " s");
    }
    if (auto flushed = co_await flush_pass(kChunksPerPass); !flushed) co_return flushed;
    if (auto refreshed = co_await refresh_if_due(); !refreshed) co_return refreshed;

    WaitSources pass = sources(true);
    // Once ICE has given up, the stack may idle for a minute: a channel that never opens
    // must still end the peer at its limit, so the wait ends there too.
    if (!channel().open) pass.timer = std::min(pass.timer, open_deadline_);
    if (in_stun_phase()) pass.timer = std::min(pass.timer, stun_until_);
    // Writing is not a source of its own: with more queued, the wait only lets whatever
    // is ready have its turn, so a picture goes out as fast as the stack takes it.
    pass.resume = more_to_write_;
    auto woke = co_await wait_next(pass);
    for (Wakeup& w : woke) {
      auto* command = std::get_if<CommandIn>(&w);
      // The session dropped its end: a normal end.
      if (command && !command->command) co_return Status{};
      Status handled;
      if (command) {
        handled = co_await on_command(std::move(*command->command));
      } else {
        handled = co_await on_network(w);
      }
      if (!handled) co_return handled;
      if (ended_) co_return Status{};
    }
    if (auto drained = co_await drain(); !drained) co_return drained;
  }
}

net::awaitable<Status> run_peer(std::shared_ptr<Peer> peer, PeerLink link) {
  PeerDriver driver(*peer, std::move(link));
  co_return co_await driver.run();
}

}  // namespace ra::webrtc
