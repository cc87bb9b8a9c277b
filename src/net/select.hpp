#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "net/asio.hpp"
// After the Asio headers that it needs but does not include itself.
#include <boost/asio/experimental/parallel_group.hpp>

namespace ra::net {

// True when the current coroutine's wait was cancelled (it lost a select round).
inline awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Fires `event` at `at`; a cancelled wait gives the empty Event.
template <class Event>
awaitable<Event> wait_until(std::chrono::steady_clock::time_point at, Event fired) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  auto [ec] = co_await timer.async_wait(use_tuple);
  if (ec) co_return Event{};
  co_return fired;
}

// Runs the waits of one select round and returns what they produced, in the order they
// finished. The first to finish cancels the rest; a wait that still had news when it was
// cancelled hands it over, so nothing that arrived is dropped (cancelled waits with no news
// give a default Event, and waits cancelled before they began are left out). A wait must
// therefore never consume a one-off signal it might lose; watch a lasting state instead. The waits
// are started in a random order so that a busy source cannot starve the others; the order is drawn
// before the coroutines exist, since g++ 12 can lose the frame of a coroutine moved around in a
// vector.
template <class Event>
awaitable<std::vector<Event>> first_ready(std::vector<std::function<awaitable<Event>()>> waits,
                                          std::minstd_rand& random) {
  std::shuffle(waits.begin(), waits.end(), random);
  auto exec = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(exec, std::declval<awaitable<Event>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(waits.size());
  for (auto& make : waits) {
    awaitable<Event> wait = make();
    ops.push_back(asio::co_spawn(exec, std::move(wait), asio::deferred));
  }
  auto [order, errors, events] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::vector<Event> ready;
  for (std::size_t i : order) {
    if (!errors[i]) ready.push_back(std::move(events[i]));
  }
  co_return ready;
}

}  // namespace ra::net
