#include "webrtc/peer_wait.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <chrono>
#include <exception>

namespace ra::webrtc {
namespace {

namespace asio = net::asio;

// monostate: the source lost the round and was cancelled.
using Outcome = std::variant<std::monostate, Wakeup>;
using OutcomeOp = decltype(asio::co_spawn(std::declval<net::executor>(),
                                          std::declval<net::awaitable<Outcome>>(), asio::deferred));

// The sources are free functions, each made as a named local before it is spawned: g++ 12
// can lose the object pointer of a member coroutine created inside a larger expression.
net::awaitable<Outcome> wait_timer(PeerClock& clock, Instant at) {
  auto wait = clock.wait_until(at);
  bool reached = co_await std::move(wait);
  if (!reached) co_return Outcome{};
  co_return Outcome{Wakeup{TimerDue{}}};
}

net::awaitable<Outcome> wait_datagram(udp::socket& socket, std::span<std::uint8_t> buffer) {
  udp::endpoint source;
  auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()),
                                                    source, net::use_tuple);
  if (ec == asio::error::operation_aborted) co_return Outcome{};
  co_return Outcome{Wakeup{DatagramIn{ec, source, n}}};
}

net::awaitable<Outcome> wait_relay(turn::RelayConnection& relay) {
  // The wait is bounded by the other sources, not by a deadline of its own.
  auto deadline = turn::Clock::now() + std::chrono::hours(24);
  auto frame = co_await turn::read_frame(relay, deadline);
  if (frame && !*frame) co_return Outcome{};
  RelayFrameIn in{frame ? turn::TurnResult<turn::Bytes>(std::move(**frame))
                        : turn::TurnResult<turn::Bytes>(frame.error())};
  co_return Outcome{Wakeup{std::move(in)}};
}

net::awaitable<Outcome> wait_command(CommandInbox& inbox) {
  if (!inbox.ready()) {
    auto wait = inbox.wait();
    co_await std::move(wait);
    if (!inbox.ready()) co_return Outcome{};
  }
  // Nothing left to take: the session dropped its end.
  co_return Outcome{Wakeup{CommandIn{inbox.take()}}};
}

net::awaitable<Outcome> wait_turn() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return Outcome{Wakeup{Resumed{}}};
}

}  // namespace

net::awaitable<std::vector<Wakeup>> wait_next(WaitSources s) {
  auto exec = co_await asio::this_coro::executor;
  std::vector<OutcomeOp> ops;
  auto add = [&](net::awaitable<Outcome> wait) {
    ops.push_back(asio::co_spawn(exec, std::move(wait), asio::deferred));
  };
  if (s.clock) {
    auto wait = wait_timer(*s.clock, s.timer);
    add(std::move(wait));
  }
  if (s.socket) {
    auto wait = wait_datagram(*s.socket, s.buffer);
    add(std::move(wait));
  }
  if (s.relay) {
    auto wait = wait_relay(*s.relay);
    add(std::move(wait));
  }
  if (s.commands) {
    auto wait = wait_command(*s.commands);
    add(std::move(wait));
  }
  if (s.resume) {
    auto wait = wait_turn();
    add(std::move(wait));
  }

  auto [order, errors, outcomes] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::vector<Wakeup> woke;
  for (std::size_t i : order) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    if (auto* w = std::get_if<Wakeup>(&outcomes[i])) woke.push_back(std::move(*w));
  }
  co_return woke;
}

}  // namespace ra::webrtc
