#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "net/interrupt.hpp"
#include "net/select.hpp"

namespace ra::net {
namespace {

using testing::Contains;
using testing::Not;
using Clock = std::chrono::steady_clock;

bool default_disposition(int number) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// One select round of a session loop: the interrupt (1) against a timer (2) due at `at`.
awaitable<std::vector<int>> select_round(Interrupts& interrupts, Clock::time_point at,
                                         std::minstd_rand& random) {
  std::vector<std::function<awaitable<int>()>> waits{
      [&interrupts] { return wait_interrupt(interrupts, 1); }, [at] { return wait_until(at, 2); }};
  co_return co_await first_ready(std::move(waits), random);
}

TEST(Interrupts, ARequestIsKeptUntilALoopHearsItAndThenStays) {
  for (int number : {SIGINT, SIGTERM}) {
    asio::io_context io;
    std::vector<std::vector<int>> rounds;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          Interrupts interrupts(co_await asio::this_coro::executor);
          std::minstd_rand random(7);
          Clock::time_point never = Clock::now() + std::chrono::hours(1);
          rounds.push_back(co_await select_round(interrupts, Clock::now(), random));
          // Nobody waits while it comes, as when the loop is busy with another event.
          std::raise(number);
          rounds.push_back(co_await select_round(interrupts, never, random));
          // A loop that went on after hearing it hears it again.
          rounds.push_back(co_await select_round(interrupts, never, random));
        },
        asio::detached);
    io.run();
    ASSERT_EQ(rounds.size(), 3u) << number;
    EXPECT_THAT(rounds[0], Not(Contains(1))) << number;
    EXPECT_THAT(rounds[1], Contains(1)) << number;
    EXPECT_THAT(rounds[2], Contains(1)) << number;
  }
}

TEST(Interrupts, TheDefaultsHoldOutsideTheirLifetime) {
  for (int number : {SIGINT, SIGTERM}) {
    ASSERT_TRUE(default_disposition(number)) << number;
    {
      asio::io_context io;
      Interrupts interrupts(io.get_executor());
      EXPECT_FALSE(default_disposition(number)) << number;
    }
    EXPECT_TRUE(default_disposition(number)) << number;
  }
}

}  // namespace
}  // namespace ra::net
