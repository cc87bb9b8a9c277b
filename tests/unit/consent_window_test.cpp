/*
 * Tests the small session window with its Stop and control buttons against FakeWindows, which
 * plays the UI side. open_indicator is a coroutine that yields a handle or an error, and run()
 * drives it to its end on one shared io_context. Button presses travel from the window to the
 * session over two channels of the handle, one for stop and one for the control state. Text
 * changes and closing travel the other way, as posts to the window. The tests click in the fake
 * and then empty the channels to see what the session would receive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "consent/indicator.hpp"
#include "consent/windows_fake.hpp"

namespace ra {
namespace {

namespace asio = net::asio;

// One runtime for the whole program: the channels of the handles the tests hold are bound
// to it and must not outlive it.
asio::io_context& runtime() {
  // Created on the first call and destroyed after main returns, which is later than any handle
  // local to a test.
  static asio::io_context io;
  return io;
}

// Runs one coroutine to its end.
template <class T>
T run(net::awaitable<T> task) {
  // Starts empty so that T needs no default constructor.
  std::optional<T> out;
  // The lambda refers to task and out in this stack frame, so run() has to block until the
  // coroutine has finished.
  asio::co_spawn(
      runtime(), [&]() -> net::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  // A context that ran out of work stays stopped, and run() would return at once. Without this
  // restart, every call after the first would do nothing.
  runtime().restart();
  runtime().run();
  return std::move(*out);
}

// The number of messages waiting on a channel, taken off it.
template <class... Message>
int drain(net::concurrent_channel<Message...>& channel) {
  // try_receive does not wait; it returns false when nothing is queued, which ends the loop. A
  // second drain right after the first therefore gives 0.
  int count = 0;
  while (channel.try_receive([](net::error_code, Message...) {})) ++count;
  return count;
}

// Every state the channel carries, taken off it in order.
std::vector<bool> control_states(IndicatorHandle& indicator) {
  std::vector<bool> states;
  while (indicator.control_channel().try_receive(
      [&](net::error_code, bool allowed) { states.push_back(allowed); })) {
  }
  return states;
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
  // The test has to end here on failure, because the lines below dereference the handle and the
  // first window.
  ASSERT_TRUE(indicator) << indicator.error();
  ASSERT_EQ(windows.windows.size(), 1u);
  auto& window = *windows.windows[0];
  EXPECT_EQ(window.layout.title, texts.title);
  EXPECT_EQ(window.layout.class_name, "VeskOSRemoteSessionIndicator");
  EXPECT_EQ(window.layout.thread_name, "veskos-agent-ui");
  EXPECT_EQ(window.layout.size, (Size{360, 158}));
  // The text indexes follow the order of the controls in the layout: 0 is the label, 1 is Stop and
  // 2 is the control button.
  EXPECT_EQ(window.texts[0], texts.connecting);
  EXPECT_EQ(window.texts[1], "Stop");
  EXPECT_EQ(window.texts[2], "Pause control");

  show_connected(*indicator);
  EXPECT_EQ(window.texts[0], texts.connected);
  show_connecting(*indicator);
  EXPECT_EQ(window.texts[0], texts.connecting);
  // Changing the label is the session's own doing, so it must not come back to it as a stop or a
  // control change.
  EXPECT_EQ(drain(indicator->channel()), 0);
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{});
}

// Edges that only touch do not count as overlap. Stop covers x from 14 up to but not including
// 118, so a rectangle starting at 118 is clear of it.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Stop stays where people know it; the second button sits beside it on the same row, clear of
// the label, and inside the client area that a 360 by 158 captioned window leaves on Windows
// (about 344 by 119).
TEST(Indicator, LayoutKeepsStopAndAddsThePauseButtonBesideIt) {
  auto layout = indicator_spec(texts);
  EXPECT_EQ(layout.size, (Size{360, 158}));
  ASSERT_EQ(layout.controls.size(), 3u);
  // Other tests reach the control button as controls[2], so this order is relied on beyond this
  // test.
  const auto& label = layout.controls[0];
  const auto& stop = layout.controls[1];
  const auto& control = layout.controls[2];
  EXPECT_EQ(stop.kind, ControlSpec::Kind::Button);
  EXPECT_EQ(stop.id, 1);
  EXPECT_EQ(stop.text, "Stop");
  EXPECT_EQ(stop.rect, (Rect{14, 86, 104, 32}));
  EXPECT_EQ(stop.style, win::ws_child | win::ws_visible | win::ws_tabstop);

  EXPECT_EQ(control.kind, ControlSpec::Kind::Button);
  // Clicks are told apart by id alone, so a shared id would make one button act as the other.
  EXPECT_NE(control.id, stop.id);
  EXPECT_EQ(control.text, "Pause control");
  EXPECT_EQ(control.what, "control button");
  EXPECT_EQ(control.style, stop.style);
  EXPECT_EQ(control.rect.y, stop.rect.y);
  EXPECT_EQ(control.rect.height, stop.rect.height);
  // Stop ends at 14 + 104 = 118, so with the gap of 8 the second button may start at 126 at the
  // earliest.
  EXPECT_GE(control.rect.x, stop.rect.x + stop.rect.width + 8);
  EXPECT_LE(control.rect.x + control.rect.width, 344);
  EXPECT_FALSE(overlap(control.rect, label.rect));
  EXPECT_FALSE(overlap(stop.rect, label.rect));
}

TEST(Indicator, ControlButtonPausesAndAllowsInTurn) {
  FakeWindows windows;
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_TRUE(indicator);
  auto& window = *windows.windows[0];
  const int control_id = window.layout.controls[2].id;

  windows.click(0, control_id);
  // The button names what the next press will do, not the present state: once control is paused,
  // it offers to allow it.
  EXPECT_EQ(window.texts[2], "Allow control");
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{false});
  windows.click(0, control_id);
  EXPECT_EQ(window.texts[2], "Pause control");
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{true});

  // Presses the session has not taken yet wait in order, however many there are.
  for (int i = 0; i < 11; ++i) windows.click(0, control_id);
  // Control was allowed before these presses, and 11 is odd, so it ends up paused.
  EXPECT_EQ(window.texts[2], "Allow control");
  EXPECT_EQ(control_states(*indicator), (std::vector<bool>{false, true, false, true, false, true,
                                                           false, true, false, true, false}));

  // Control presses leave the rest alone: the window stays open, the label keeps its text and no
  // stop is sent.
  EXPECT_TRUE(indicator->window_open());
  EXPECT_EQ(window.texts[1], "Stop");
  EXPECT_EQ(window.texts[0], texts.connecting);
  EXPECT_EQ(drain(indicator->channel()), 0);
}

TEST(Indicator, StopWhilePausedStopsOnceAndLaterPressesAreDropped) {
  FakeWindows windows;
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_TRUE(indicator);
  const int control_id = windows.windows[0]->layout.controls[2].id;
  windows.click(0, control_id);
  windows.click(0, 1);
  EXPECT_EQ(drain(indicator->channel()), 1);
  // The pause was queued before Stop and can still be read afterwards; closing the window does not
  // discard it.
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{false});
  EXPECT_FALSE(indicator->window_open());
  // The window is gone by now, so this press must add nothing to the channel.
  windows.click(0, control_id);
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{});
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
  // Closing from the session's side also puts one stop on the channel, so a reader there sees the
  // same ending whichever way it came.
  EXPECT_EQ(drain(indicator->channel()), 1);
  EXPECT_FALSE(indicator->window_open());
  // The count is taken after the ending, so anything the next three calls post to the closed
  // window would show as a difference.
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
  // Id 3 belongs to neither Stop nor the control button, so it must not close the window or reach
  // either channel.
  windows.click(0, 3);
  EXPECT_TRUE(indicator->window_open());
  EXPECT_EQ(drain(indicator->channel()), 0);
  EXPECT_EQ(control_states(*indicator), std::vector<bool>{});
}

TEST(Indicator, StopAfterTheSessionLetGoIsDropped) {
  FakeWindows windows;
  {
    // The handle dies at the end of this inner scope while the window stays open in the fake.
    auto indicator = run(open_indicator(texts, windows));
    ASSERT_TRUE(indicator);
  }
  // With the session gone, a pause has nobody to tell and must not touch a freed channel.
  windows.click(0, 2);
  EXPECT_EQ(windows.windows[0]->texts[2], "Allow control");
  // Stop must still close the window when no session is left to receive the message.
  windows.click(0, 1);
  EXPECT_TRUE(windows.windows[0]->destroyed);
}

TEST(Indicator, ThreadFailure) {
  FakeWindows windows;
  windows.thread_failure = "out of threads";
  auto indicator = run(open_indicator(texts, windows));
  ASSERT_FALSE(indicator);
  // The prefix tells which stage failed: starting the thread here, opening the window in the next
  // test.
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
  // The fake holds the window back until finish_open, which lets a test choose when it appears.
  windows.open_at_once = false;
  // The 1 ms limit makes the wait run out quickly, since nothing finishes the opening in the
  // meantime.
  auto indicator = run(open_indicator(texts, windows, std::chrono::milliseconds(1)));
  ASSERT_FALSE(indicator);
  EXPECT_EQ(indicator.error(), "the session indicator did not open within 5 s");

  // The opener has already reported failure and nobody holds a handle. The late window must get a
  // close message, or it would stay on screen with no session behind it.
  windows.finish_open(0);
  EXPECT_TRUE(windows.windows[0]->destroyed);
  EXPECT_EQ(windows.windows[0]->posts, std::vector<unsigned>{win::wm_close});
}

TEST(Indicator, WindowThatOpensWhileWaitingIsUsed) {
  FakeWindows windows;
  windows.open_at_once = false;
  asio::io_context io;
  // Declared after io and so destroyed before it, as the channels in the handle are bound to that
  // context.
  std::optional<Result<IndicatorHandle>> indicator;
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> { indicator.emplace(co_await open_indicator(texts, windows)); },
      asio::detached);
  // The UI thread reports from elsewhere while the opener waits.
  asio::post(io, [&] { windows.finish_open(0); });
  // Nothing runs until here. One thread works through both the opener and the posted handler, and
  // run() returns once no work is left.
  io.run();
  // Two checks in one: the coroutine finished and stored a result, and that result is a handle and
  // not an error.
  ASSERT_TRUE(indicator && *indicator);
  EXPECT_TRUE((*indicator)->window_open());
}

}  // namespace
}  // namespace ra
