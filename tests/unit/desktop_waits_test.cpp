#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "consent/windows_fake.hpp"
#include "desktop/waits.hpp"

namespace ra {
namespace {

namespace asio = net::asio;

struct Tick {};
using Event = std::variant<std::monostate, ControlChanged, Tick>;

// A source that has news before any other: the control wait it beats has already begun when
// it is cancelled.
net::awaitable<Event> ready_at_once() {
  co_return Event{Tick{}};
}

// Made once, outside the coroutines: g++ 12 may destroy a temporary inside a co_await twice.
const IndicatorTexts texts = indicator_texts({"Acme", "r1"});

// The indicator's presses as a session hears them, round after round, while another source
// is always ready at once and so wins about half of the rounds, often after the control wait
// took its press: every press is heard exactly
// once and in the order it was made, whichever wait won.
class WaitControl : public testing::TestWithParam<unsigned> {};

TEST_P(WaitControl, EveryPressIsHeardOnceInOrderThoughRoundsAreLost) {
  asio::io_context io;
  FakeWindows windows;
  std::vector<bool> heard;
  int rounds = 0;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto indicator = co_await open_indicator(texts, windows);
        EXPECT_TRUE(indicator);
        if (!indicator) co_return;
        const int control_id = windows.windows[0]->layout.controls[2].id;
        std::minstd_rand random(GetParam());
        auto round = [&]() -> net::awaitable<std::vector<Event>> {
          std::vector<std::function<net::awaitable<Event>()>> waits;
          waits.push_back([&] { return wait_control<Event>(*indicator); });
          waits.push_back(ready_at_once);
          co_return co_await net::first_ready(std::move(waits), random);
        };
        // Three presses before the first round, then one between rounds.
        for (int i = 0; i < 3; ++i) windows.click(0, control_id);
        for (; rounds < 40 && heard.size() < 5; ++rounds) {
          if (rounds == 6 || rounds == 12) windows.click(0, control_id);
          for (const Event& event : co_await round()) {
            if (auto* changed = std::get_if<ControlChanged>(&event))
              heard.push_back(changed->allowed);
          }
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(heard, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_LT(rounds, 40);
}

INSTANTIATE_TEST_SUITE_P(Seeds, WaitControl, testing::Values(1u, 2u, 3u, 7u, 11u, 42u));

TEST(WaitControl, NothingPressedGivesNothing) {
  asio::io_context io;
  FakeWindows windows;
  std::vector<Event> events;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto indicator = co_await open_indicator(texts, windows);
        EXPECT_TRUE(indicator);
        if (!indicator) co_return;
        std::minstd_rand random(1);
        for (int i = 0; i < 5; ++i) {
          std::vector<std::function<net::awaitable<Event>()>> waits;
          waits.push_back([&] { return wait_control<Event>(*indicator); });
          waits.push_back(ready_at_once);
          for (Event& event : co_await net::first_ready(std::move(waits), random)) {
            events.push_back(event);
          }
        }
      },
      asio::detached);
  io.run();
  for (const Event& event : events) EXPECT_FALSE(std::holds_alternative<ControlChanged>(event));
}

}  // namespace
}  // namespace ra
