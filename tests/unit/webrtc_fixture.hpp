/*
 * Tests get both ends of a WebRTC connection on one io_context, which they drive themselves with
 * settle and run_until. setup turns the browser's offer into a peer and an answer, RunningPeer
 * runs that peer and records its events, and Browser takes the answer and exchanges datagrams over
 * loopback. Browser feeds each input to its stack and then drains the stack's output, which yields
 * datagrams to send, events to store and the next timer deadline. The coroutines keep pointers to
 * these objects, so a test stops both sides and lets the io_context run them out before destroying
 * them.
 */
#pragma once

// Shared pieces of the peer tests: a clock moved by hand, a second stack on a real loopback
// socket acting as the viewer's browser, and runners for setup_peer and run_peer.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chunk/chunk.hpp"
#include "rtc/stack.hpp"
#include "webrtc/clock.hpp"
#include "webrtc/endpoints.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/peer_link.hpp"
#include "webrtc/peer_state.hpp"

namespace ra::webrtc::fixture {

namespace asio = net::asio;
using namespace std::chrono_literals;

// Time stands still until the test moves it; waits end only then.
class ManualClock final : public PeerClock {
 public:
  explicit ManualClock(asio::io_context& io) : io_(io) {}

  Instant now() override { return now_; }

  net::awaitable<bool> wait_until(Instant at) override {
    while (now_ < at) {
      // This deadline is not meant to arrive; the wait ends through a cancel, after which the loop
      // compares the times again.
      asio::steady_timer wake(io_, Instant::max());
      waiters_.insert(&wake);
      co_await wake.async_wait(net::use_tuple);
      // The timer lives inside this coroutine, so its pointer must leave the set before the timer
      // goes out of scope, or advance would cancel a dead timer.
      waiters_.erase(&wake);
      // A cancel from advance and a cancelled coroutine both end the wait with an error. The
      // cancellation state tells them apart, and only the second returns false.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return false;
    }
    co_return true;
  }

  void advance(Clock::duration d) {
    now_ += d;
    // Cancelling only queues the completions, so the set does not change during this loop. Waiters
    // resume when the io_context next runs, so a test calls settle after advancing.
    for (auto* waiter : waiters_) waiter->cancel();
  }

 private:
  asio::io_context& io_;
  // Starting from the real time keeps deadlines comparable when this clock replaces the real one
  // in a running peer.
  Instant now_ = Clock::now();
  std::set<asio::steady_timer*> waiters_;
};

// Runs whatever is ready, including datagrams already sent on loopback, until nothing is.
inline void settle(asio::io_context& io) {
  // Three empty polls in a row are needed, and any handler that runs resets the count. restart
  // comes first because an io_context that ran out of work stays stopped and would poll nothing.
  for (int quiet = 0; quiet < 3;) {
    io.restart();
    quiet = io.poll() == 0 ? quiet + 1 : 0;
  }
}

// Runs the io_context until `done` holds, for at most `limit` (a bound, not a pause).
inline bool run_until(asio::io_context& io, const std::function<bool()>& done,
                      Clock::duration limit = 20s) {
  auto end = Clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero limit. Each turn waits 10 ms at most, so both tests are repeated while no handler is
  // ready.
  while (!done()) {
    if (Clock::now() >= end) return false;
    io.restart();
    io.run_one_for(10ms);
  }
  return true;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline Result<PeerSetup> setup(asio::io_context& io, std::string offer,
                               std::vector<IceServer> servers = {}, TlsSettings tls = {}) {
  std::optional<Result<PeerSetup>> out;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto setup = setup_peer(std::move(offer), std::move(servers), tls);
        out.emplace(co_await std::move(setup));
      },
      asio::detached);
  // The coroutine only makes progress while this call runs the io_context. If no result appears
  // within 60 seconds, the caller gets an error instead of a hang.
  run_until(
      io, [&] { return out.has_value(); }, 60s);
  if (!out) return fail("setup_peer did not finish");
  return std::move(*out);
}

// run_peer on its task, with every event it sends kept in order.
struct RunningPeer {
  // Both coroutines capture this, so the object must stay at its address until they finish. The
  // first ends with run_peer, the second when the events channel is closed.
  RunningPeer(asio::io_context& io, std::shared_ptr<Peer> peer)
      : link(make_peer_link(io.get_executor())) {
    asio::co_spawn(
        io,
        [this, peer]() -> net::awaitable<void> {
          auto run = run_peer(peer, link);
          result.emplace(co_await std::move(run));
        },
        asio::detached);
    auto events_in = link.events;
    asio::co_spawn(
        io,
        [this, events_in]() -> net::awaitable<void> {
          while (true) {
            auto [ec, event] = co_await events_in->async_receive(net::use_tuple);
            if (ec) co_return;
            events.push_back(std::move(event));
          }
        },
        asio::detached);
  }

  void send(PeerCommand command) {
    // try_send does not wait, so a full or closed channel fails the test at once. The assertion
    // leaves only this function; the test body carries on.
    ASSERT_TRUE(link.commands->try_send(net::error_code{}, std::move(command)))
        << (result ? "the peer ended: " + (*result ? std::string("normally") : result->error())
                   : "the peer is running");
  }

  // T is one of the alternatives held in PeerEvent's value. The copies keep their order of
  // arrival.
  template <class T>
  std::vector<T> events_of() const {
    std::vector<T> out;
    for (const PeerEvent& e : events) {
      if (auto* x = std::get_if<T>(&e.value)) out.push_back(*x);
    }
    return out;
  }

  bool ended() const { return result.has_value(); }

  PeerLink link;
  // Empty while run_peer is still running; afterwards it holds the final status, which may be an
  // error.
  std::optional<Status> result;
  std::vector<PeerEvent> events;
};

// The viewer's side: a second stack that offers, opens channels and sends chunks, over its
// own loopback socket.
class Browser {
 public:
  // Port 0 lets the system choose a free port. The local endpoint is read from the bound socket,
  // so socket_ must stay declared before local_.
  explicit Browser(asio::io_context& io)
      : socket_(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        local_(to_rtc(socket_.local_endpoint())),
        stack_(Clock::now()),
        alarm_(io) {
    stack_.add_local_candidate(*rtc::make_host_candidate(local_, "udp"));
  }

  ~Browser() { stop(); }

  const rtc::Endpoint& local() const { return local_; }
  rtc::Stack& stack() { return stack_; }

  std::string offer() { return stack_.create_offer()->to_sdp(); }

  // Takes the agent's answer and starts carrying datagrams and timers.
  ::testing::AssertionResult accept(const std::string& answer_sdp) {
    auto answer = rtc::parse_session_description(answer_sdp);
    if (!answer) return ::testing::AssertionFailure() << answer.error();
    if (auto s = stack_.accept_answer(*answer); !s) {
      return ::testing::AssertionFailure() << s.error();
    }
    asio::co_spawn(
        socket_.get_executor(), [this] { return receive_loop(); }, asio::detached);
    asio::co_spawn(
        socket_.get_executor(), [this] { return timer_loop(); }, asio::detached);
    // Accepting the answer can leave output waiting in the stack; draining sends it and picks up
    // the first deadline.
    drain();
    return ::testing::AssertionSuccess();
  }

  bool connected() const {
    for (const rtc::Event& e : events) {
      if (std::holds_alternative<rtc::Connected>(e)) return true;
    }
    return false;
  }

  std::optional<std::uint16_t> open_channel(const std::string& label, bool ordered = true) {
    auto id = stack_.open_channel(Clock::now(), label, ordered);
    drain();
    if (!id) return std::nullopt;
    return *id;
  }

  // Writes one message, waiting for room in the send buffer as a browser would.
  bool write(asio::io_context& io, std::uint16_t id, bool binary,
             std::span<const std::uint8_t> bytes) {
    // Each turn tries the whole write again, and the io_context runs in between so that incoming
    // datagrams can free buffer space. A write that returns an error is also retried, and the
    // result is false after 20 seconds.
    return run_until(io, [&] {
      auto outcome = stack_.channel_write(Clock::now(), id, binary, bytes);
      drain();
      return outcome && *outcome == rtc::WriteOutcome::accepted;
    });
  }

  // Every chunk of one message cut with the framing.
  bool write_message(asio::io_context& io, std::uint16_t id, ChunkKind kind,
                     std::span<const std::uint8_t> bytes, std::uint32_t message_id) {
    auto chunks = encode_chunks(kind, message_id, bytes);
    // std::get throws if encode_chunks returned something other than a chunk list. Chunks go out
    // in order, and the first failed write ends the message.
    for (Chunk chunk : std::get<ChunkList>(chunks)) {
      if (!write(io, id, true, chunk)) return false;
    }
    return true;
  }

  void close_channel(std::uint16_t id) {
    (void)stack_.close_channel(Clock::now(), id);
    drain();
  }

  void stop() {
    // The flag is set before the cancel so that timer_loop sees it on waking and ends instead of
    // arming the alarm again. A second call, as from the destructor, does no harm.
    stopped_ = true;
    net::error_code ignored;
    socket_.close(ignored);
    alarm_.cancel();
  }

  std::vector<rtc::Event> events;
  std::vector<ReassembledMessage> messages;
  std::string error;
  // Called for each whole message the agent sent, with the channel it came on.
  std::function<void(const ReassembledMessage&, std::uint16_t)> on_message;

 private:
  net::awaitable<void> receive_loop() {
    // Larger than the largest UDP payload, so no datagram is cut short.
    std::array<std::uint8_t, 65536> buffer;
    udp::endpoint from;
    while (!stopped_) {
      auto [ec, n] =
          co_await socket_.async_receive_from(asio::buffer(buffer), from, net::use_tuple);
      if (ec) co_return;
      rtc::ByteView bytes(buffer.data(), n);
      auto kind = rtc::classify_datagram(bytes);
      if (!kind) continue;
      note(stack_.handle_receive(Clock::now(), {to_rtc(from), local_, *kind, bytes}));
      drain();
    }
  }

  net::awaitable<void> timer_loop() {
    while (!stopped_) {
      // drain keeps timer_ current. When handle_timeout below leads to a new deadline no wait is
      // pending, and the next turn picks the value up here.
      alarm_.expires_at(timer_);
      auto [ec] = co_await alarm_.async_wait(net::use_tuple);
      if (stopped_) co_return;
      if (ec) continue;  // the stack asked for an earlier wake-up
      note(stack_.handle_timeout(Clock::now()));
      drain();
    }
  }

  void note(const rtc::Status& s) {
    // Only the first error is kept, since later ones are often its consequences.
    if (!s && error.empty()) error = s.error();
  }

  // Polling goes on until the stack returns a deadline, which means it has nothing more to give
  // for now. Every call that changes the stack must be followed by this, or its datagrams would
  // stay unsent.
  void drain() {
    while (!stopped_) {
      auto out = stack_.poll_output();
      if (!out) {
        if (error.empty()) error = out.error();
        return;
      }
      if (auto* at = std::get_if<rtc::Instant>(&*out)) {
        // The alarm is woken only for a changed deadline; timer_loop then arms it again with the
        // new value.
        if (*at != timer_) {
          timer_ = *at;
          alarm_.cancel();
        }
        return;
      }
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        net::error_code ignored;
        // A failed send is treated like a datagram lost on the network.
        socket_.send_to(asio::buffer(t->bytes), to_udp(t->destination), 0, ignored);
        continue;
      }
      rtc::Event& e = std::get<rtc::Event>(*out);
      if (auto* data = std::get_if<rtc::ChannelData>(&e); data && data->binary) {
        // Chunks are handled before the event is moved into the list below, because data points
        // into it. Text messages skip this step but are still stored as events.
        auto pushed = push_chunk(reassembler_, data->bytes);
        if (auto* m = std::get_if<ReassembledMessage>(&pushed)) {
          messages.push_back(*m);
          // The callback may call close_channel, which enters drain again. Events found by that
          // inner call are stored ahead of the current one.
          if (on_message) on_message(*m, data->id);
        }
      }
      events.push_back(std::move(e));
    }
  }

  udp::socket socket_;
  rtc::Endpoint local_;
  rtc::Stack stack_;
  asio::steady_timer alarm_;
  Instant timer_ = Clock::now();
  Reassembler reassembler_;
  bool stopped_ = false;
};

}  // namespace ra::webrtc::fixture
