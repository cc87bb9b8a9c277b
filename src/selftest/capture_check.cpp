/*
 * Measures live capture by starting a worker on a private runtime and timing pictures one at a
 * time. The starter needs that runtime's executor, and a coroutine spawned on it fills the shared
 * stats while the calling thread drives it. Once the runtime has no work left, the worker is
 * stopped and the sums become averages.
 */
#include "selftest/capture_check.hpp"

#include <exception>
#include <variant>

namespace ra {

namespace {

using Clock = std::chrono::steady_clock;

using namespace net::asio::experimental::awaitable_operators;

net::awaitable<void> await_pictures(CaptureHandle& handle, CaptureStats& stats,
                                    std::chrono::milliseconds limit) {
  net::asio::steady_timer timer(co_await net::asio::this_coro::executor);
  for (std::uint32_t i = 0; i < stats.requested; ++i) {
    const auto start = Clock::now();
    timer.expires_after(limit);
    // Index 0 with an empty picture means the worker ended and index 1 means the limit ran out;
    // both leave the frames gathered so far in the stats.
    auto first = co_await (latest_picture(handle) || timer.async_wait(net::use_tuple));
    auto* picture = std::get_if<0>(&first);
    if (!picture || !*picture) co_return;
    stats.per_frame.emplace_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
        (*picture)->encode_ms);
  }
}

}  // namespace

CaptureStats run_capture_check(std::uint32_t requested, const CaptureStarter& start,
                               std::chrono::milliseconds limit) {
  CaptureStats stats;
  stats.requested = requested;
  std::optional<net::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    stats.detail = std::string("runtime: ") + e.what();
    return stats;
  }
  // The worker delivers to the runtime it is given, so the runtime comes first.
  Result<CaptureHandle> handle = start(io->get_executor());
  if (!handle) {
    stats.detail = handle.error();
    return stats;
  }
  // The coroutine holds references to the handle and the stats, so both must stay in place until
  // run returns.
  net::asio::co_spawn(*io, await_pictures(*handle, stats, limit), net::asio::detached);
  io->run();
  stop(*handle);

  stats.frames = static_cast<std::uint32_t>(stats.per_frame.size());
  for (const auto& [capture_ms, encode_ms] : stats.per_frame) {
    stats.capture_ms += capture_ms;
    stats.encode_ms += encode_ms;
  }
  // Without frames the averages stay 0 instead of becoming 0/0. Waits of 10 and 20 ms sum to 30
  // and give 15.
  if (stats.frames > 0) {
    stats.capture_ms /= stats.frames;
    stats.encode_ms /= stats.frames;
  }
  stats.ok = stats.frames == stats.requested;
  if (!stats.ok) {
    stats.detail = "captured " + std::to_string(stats.frames) + " of " +
                   std::to_string(stats.requested) + " frames";
  }
  return stats;
}

}  // namespace ra
