#pragma once

#include <functional>

#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra::net {

// Creates a single-threaded runtime, runs the session on it and blocks until it ends.
template <class T>
Result<T> run_on_runtime(std::function<awaitable<Result<T>>()> session) {
  asio::io_context io(1);
  std::optional<Result<T>> outcome;
  asio::co_spawn(io, [&]() -> awaitable<void> { outcome.emplace(co_await session()); },
                 [&](std::exception_ptr e) {
                   if (e && !outcome) outcome.emplace(fail("runtime: the session task failed"));
                 });
  io.run();
  if (!outcome) return fail("runtime: the session task did not finish");
  return std::move(*outcome);
}

}  // namespace ra::net
