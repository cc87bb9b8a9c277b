#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "consent/indicator.hpp"
#include "consent/windows_fake.hpp"

namespace ra {
namespace {

namespace asio = net::asio;

// One runtime for the whole program: the channels of the handles the tests hold are bound
// to it and must not outlive it.
asio::io_context& runtime() {
  static asio::io_context io;
  return io;
}

// Runs one coroutine to its end.
template <class T>
T run(net::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      runtime(), [&]() -> net::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  runtime().restart();
  runtime().run();
  return std::move(*out);
}

// The number of messages waiting on a channel, taken off it.
template <class... Message>
int drain(net::concurrent_channel<Message...>& channel) {
  int count = 0;
  while (channel.try_receive([](net::error_code, Message...) {})) ++count;
  return count;
}

const IndicatorTexts texts = indicator_texts({"Acme", "r1"});

TEST(Indicator, Texts) {
  EXPECT_EQ(texts.title, "VeskOS remote session - Acme");
  EXPECT_EQ(texts.connecting,
            "Connecting to Acme...\nRoom: r1\n\nThey can see this screen until you press Stop.");
  EXPECT_EQ(texts.connected,
            "Connected to Acme.\nRoom: r1\n\nThey can see this screen until you press Stop.");
}

TEST(Indicator, OpensWithTheConnectingTextAndSwitchesLabel) {
  FakeWindows windows;
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_TRUE(indicator) << indicator.error();
  ASSERT_EQ(windows.windows.size(), 1u);
  auto& window = *windows.windows[0];
  EXPECT_EQ(window.layout.title, texts.title);
  EXPECT_EQ(window.layout.class_name, "VeskOSRemoteSessionIndicator");
  EXPECT_EQ(window.layout.thread_name, "veskos-agent-ui");
  EXPECT_EQ(window.layout.size, (Size{360, 158}));
  EXPECT_EQ(window.texts[0], texts.connecting);
  EXPECT_EQ(window.texts[1], "Stop");

  show_connected(*indicator);
  EXPECT_EQ(window.texts[0], texts.connected);
  show_connecting(*indicator);
  EXPECT_EQ(window.texts[0], texts.connecting);
  EXPECT_EQ(drain(indicator->channel()), 0);
}

enum class Ending { StopButton, CloseButton, SessionClose };

class IndicatorStop : public testing::TestWithParam<Ending> {};

TEST_P(IndicatorStop, SendsExactlyOneStopAndLaterPostsDoNothing) {
  FakeWindows windows;
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_TRUE(indicator);
  switch (GetParam()) {
    case Ending::StopButton:
      windows.click(0, 1);
      break;
    case Ending::CloseButton:
      windows.close_by_person(0);
      break;
    case Ending::SessionClose:
      close_indicator(*indicator);
      break;
  }
  EXPECT_EQ(drain(indicator->channel()), 1);
  EXPECT_FALSE(indicator->window_open());
  auto posts = windows.windows[0]->posts.size();
  show_connected(*indicator);
  close_indicator(*indicator);
  windows.click(0, 1);
  EXPECT_EQ(windows.windows[0]->posts.size(), posts);
  EXPECT_EQ(drain(indicator->channel()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, IndicatorStop,
                         testing::Values(Ending::StopButton, Ending::CloseButton,
                                         Ending::SessionClose));

TEST(Indicator, OtherButtonsDoNothing) {
  FakeWindows windows;
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_TRUE(indicator);
  windows.click(0, 2);
  EXPECT_TRUE(indicator->window_open());
  EXPECT_EQ(drain(indicator->channel()), 0);
}

TEST(Indicator, StopAfterTheSessionLetGoIsDropped) {
  FakeWindows windows;
  {
    auto indicator = run(open_indicator(texts, windows));
    ASSERT_TRUE(indicator);
  }
  windows.click(0, 1);
  EXPECT_TRUE(windows.windows[0]->destroyed);
}

TEST(Indicator, ThreadFailure) {
  FakeWindows windows;
  windows.thread_failure = "out of threads";
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_FALSE(indicator);
  EXPECT_EQ(indicator.error(), "start the agent UI thread: out of threads");
}

TEST(Indicator, WindowFailure) {
  FakeWindows windows;
  windows.window_failure = "no display";
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_FALSE(indicator);
  EXPECT_EQ(indicator.error(), "the session indicator could not open: no display");
}

TEST(Indicator, LateWindowFailsAndIsClosedWhenItShowsUp) {
  FakeWindows windows;
  windows.open_at_once = false;
  auto indicator = run(open_indicator(texts, windows, std::chrono::milliseconds(1)));
  ASSERT_FALSE(indicator);
  EXPECT_EQ(indicator.error(), "the session indicator did not open within 5 s");

  windows.finish_open(0);
  EXPECT_TRUE(windows.windows[0]->destroyed);
  EXPECT_EQ(windows.windows[0]->posts, std::vector<unsigned>{win::wm_close});
}

TEST(Indicator, WindowThatOpensWhileWaitingIsUsed) {
  FakeWindows windows;
  windows.open_at_once = false;
  asio::io_context io;
  std::optional<Result<IndicatorHandle>> indicator;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> { indicator.emplace(co_await open_indicator(texts, windows)); },
      asio::detached);
  // The UI thread reports from elsewhere while the opener waits.
  asio::post(io, [&] { windows.finish_open(0); });
  io.run();
  ASSERT_TRUE(indicator && *indicator);
  EXPECT_TRUE((*indicator)->window_open());
}

}  // namespace
}  // namespace ra
