/*
 * Starts live captures on the fake Desk and checks the line written to standard error, the monitor
 * passed on, and the error of a start that fails. start_on turns the coroutine into a plain call,
 * so the capture of standard error has to begin before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desk_fake.hpp"

namespace ra {
namespace {

Result<CaptureHandle> start_on(net::asio::io_context& io, Desktop& desktop, std::uint32_t fps,
                               std::uint32_t quality, const MonitorInfo& monitor) {
  std::optional<Result<CaptureHandle>> out;
  net::asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        out.emplace(co_await start_live_capture(desktop, io.get_executor(), fps, quality, monitor));
      },
      net::asio::detached);
  // The context is used again for each case, and once it has run out of work it stays stopped:
  // without restart() the next run() would return at once and leave out empty.
  io.restart();
  io.run();
  return std::move(*out);
}

TEST(LiveCapture, CapturesTheMonitorAskedForAndSaysWhichOne) {
  struct Case {
    MonitorInfo monitor;
    std::uint32_t fps;
    std::uint32_t quality;
    std::string line;
  };
  // A monitor flagged as primary is announced as such, any other by its index.
  const Case cases[] = {
      {{0, 0, 0, 8, 4, true, std::nullopt},
       15,
       75,
       "remote-agent: live capture on the primary monitor at up to 15 fps, JPEG quality 75\n"},
      {{1, -8, 0, 8, 4, false, "LEFT"},
       30,
       50,
       "remote-agent: live capture on monitor 1 at up to 30 fps, JPEG quality 50\n"},
  };
  test::Desk desk;
  Desktop desktop = desk.desktop();
  net::asio::io_context io;
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    Result<CaptureHandle> capture = start_on(io, desktop, c.fps, c.quality, c.monitor);
    // Read before the ASSERT, which leaves the test on failure and would leave standard error
    // captured.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    ASSERT_TRUE(capture) << capture.error();
    // The cases share the Desk's one source, so each capture ends before the next begins.
    stop(*capture);
  }
  EXPECT_EQ(desk.captured_monitors, (std::vector<std::uint32_t>{0, 1}));
}

TEST(LiveCapture, AFailedStartSaysNothingOfAMonitor) {
  test::Desk desk;
  desk.source.start_error = "no screen here";
  Desktop desktop = desk.desktop();
  net::asio::io_context io;
  testing::internal::CaptureStderr();
  Result<CaptureHandle> capture = start_on(io, desktop, 15, 75, desk.monitors.front());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "live capture unavailable: no screen here");
  // Other lines may be logged; only the announcement of a running capture is ruled out.
  EXPECT_EQ(log.find("live capture on"), std::string::npos) << log;
}

}  // namespace
}  // namespace ra
