/*
 * Opens the help code window, the allow window and the error box on fake windows, and checks their
 * layout, their texts and what presses and closings send to the handle's channel. run() drives an
 * opening to its end on the shared runtime; the test then plays the person with click and
 * close_by_person. answers() and cancels() empty the channel as they read it, so a second call
 * shows only what came in between.
 */
#include <gtest/gtest.h>

#include <optional>

#include "consent/windows_fake.hpp"
#include "help/error_box.hpp"
#include "help/help_windows.hpp"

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
  // The coroutine refers to task and out in this stack frame, which holds because run() below does
  // not return before the work is done.
  asio::co_spawn(
      runtime(), [&]() -> net::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  runtime().restart();
  runtime().run();
  return std::move(*out);
}

// try_receive does not wait: it returns false once the channel is empty, which ends the loop. The
// answers keep the order in which they were sent.
std::vector<bool> answers(AllowHandle& allow) {
  std::vector<bool> out;
  while (allow.channel().try_receive([&](net::error_code, bool a) { out.push_back(a); })) {
  }
  return out;
}

// A cancel carries no value, so there is only a number to report.
int cancels(HelpCodeHandle& code) {
  int count = 0;
  while (code.channel().try_receive([](net::error_code) {})) ++count;
  return count;
}

TEST(HelpCodeWindow, ShowsTheCodeLargeAndBold) {
  FakeWindows windows;
  auto code = run(open_help_code_window("123-456", windows));
  ASSERT_TRUE(code) << code.error();
  const auto& layout = windows.windows[0]->layout;
  EXPECT_EQ(layout.title, "VeskOS Remote Help");
  EXPECT_EQ(layout.class_name, "VeskOSRemoteHelpCode");
  EXPECT_EQ(layout.thread_name, "veskos-help-code");
  EXPECT_EQ(layout.background, (Rgb{255, 255, 255}));
  // Centred across and a third of the way down: (1920 - 540) / 2 = 690 and (1080 - 330) / 3 = 250.
  EXPECT_EQ(window_rect(layout, {1920, 1080}), (Rect{690, 250, 540, 330}));
  ASSERT_EQ(layout.controls.size(), 3u);
  EXPECT_EQ(layout.controls[0].text, "123-456");
  ASSERT_TRUE(layout.controls[0].font);
  EXPECT_EQ(layout.controls[0].font->height, 54);
  EXPECT_EQ(layout.controls[0].font->weight, 700);
  EXPECT_EQ(layout.controls[1].text,
            "Read this code to the person helping you. Only give it to someone you called.");
  EXPECT_EQ(layout.controls[2].text, "Cancel");
  EXPECT_EQ(layout.controls[2].id, 1);
}

TEST(HelpCodeWindow, CancelAndCloseEachSendOne) {
  for (bool by_button : {true, false}) {
    FakeWindows windows;
    auto code = run(open_help_code_window("123-456", windows));
    ASSERT_TRUE(code);
    windows.click(0, 2);  // not a button of this window
    EXPECT_EQ(cancels(*code), 0);
    if (by_button) {
      windows.click(0, 1);
    } else {
      windows.close_by_person(0);
    }
    EXPECT_EQ(cancels(*code), 1);
    // Closing from the program's side after a cancel must not send a second one.
    close_window(*code);
    EXPECT_EQ(cancels(*code), 0);
  }
}

TEST(HelpCodeWindow, LateAndFailedOpenings) {
  FakeWindows late;
  late.open_at_once = false;
  // The short limit spares the test the full wait; the wording of the error does not change with
  // it.
  auto code = run(open_help_code_window("1", late, std::chrono::milliseconds(1)));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "the help code window did not open within 5 s");
  // The window turns up after the caller has given up and holds no handle to it, so it has to be
  // destroyed at once or it would stay on the screen.
  late.finish_open(0);
  EXPECT_TRUE(late.windows[0]->destroyed);

  FakeWindows broken;
  broken.window_failure = "no display";
  EXPECT_EQ(run(open_help_code_window("1", broken)).error(),
            "the help code window could not open: no display");
  // window_failure is still set, but the thread comes first, so its failure is the one reported.
  broken.thread_failure = "no threads";
  EXPECT_EQ(run(open_help_code_window("1", broken)).error(),
            "start the help code window: no threads");
}

TEST(AllowWindow, AsksAboutTheHouseWithDenyAsDefault) {
  FakeWindows windows;
  auto allow = run(open_allow_window("Helpdesk", windows));
  ASSERT_TRUE(allow);
  const auto& layout = windows.windows[0]->layout;
  EXPECT_EQ(layout.title, "VeskOS Remote Help");
  EXPECT_EQ(layout.class_name, "VeskOSRemoteHelpAllow");
  EXPECT_EQ(layout.thread_name, "veskos-help-allow");
  // (1280 - 500) / 2 = 390, and (800 - 240) / 3 = 186.67, cut to 186.
  EXPECT_EQ(window_rect(layout, {1280, 800}), (Rect{390, 186, 500, 240}));
  ASSERT_EQ(layout.controls.size(), 3u);
  EXPECT_EQ(layout.controls[0].text, "Allow remote control from Helpdesk?");
  EXPECT_EQ(layout.controls[1].text, "Allow remote control");
  EXPECT_EQ(layout.controls[1].id, 1);
  EXPECT_EQ(layout.controls[2].text, "Deny");
  EXPECT_EQ(layout.controls[2].id, 2);
  // In a Windows dialog Enter presses the default button, so that style must be on Deny and not on
  // Allow.
  EXPECT_TRUE(layout.controls[2].style & win::bs_defpushbutton);
  EXPECT_FALSE(layout.controls[1].style & win::bs_defpushbutton);
}

// The ways a question can end: the two buttons, the window's own close button, and the program
// closing it. All but Allow count as a refusal.
enum class Act { Allow, Deny, CloseButton, SessionClose };

struct AllowCase {
  Act act;
  bool answer;
};

class AllowAnswer : public testing::TestWithParam<AllowCase> {};

TEST_P(AllowAnswer, OnlyTheFirstAnswerArrives) {
  FakeWindows windows;
  auto allow = run(open_allow_window("Helpdesk", windows));
  ASSERT_TRUE(allow);
  switch (GetParam().act) {
    case Act::Allow:
      windows.click(0, 1);
      break;
    case Act::Deny:
      windows.click(0, 2);
      break;
    case Act::CloseButton:
      windows.close_by_person(0);
      break;
    case Act::SessionClose:
      close_window(*allow);
      break;
  }
  // The window counts as closed from the first answer on, before anyone has read the channel.
  EXPECT_FALSE(allow->window_open());
  // Nothing after the first answer gets through, Allow included.
  windows.click(0, 1);
  close_window(*allow);
  // One entry proves both which answer came through and that the late click and close added
  // nothing. After Deny, a leaking click on Allow would give {false, true}.
  EXPECT_EQ(answers(*allow), std::vector<bool>{GetParam().answer});
}

INSTANTIATE_TEST_SUITE_P(Ways, AllowAnswer,
                         testing::Values(AllowCase{Act::Allow, true}, AllowCase{Act::Deny, false},
                                         AllowCase{Act::CloseButton, false},
                                         AllowCase{Act::SessionClose, false}));

TEST(AllowWindow, FailureTexts) {
  FakeWindows windows;
  windows.open_at_once = false;
  EXPECT_EQ(run(open_allow_window("x", windows, std::chrono::milliseconds(1))).error(),
            "the allow window did not open within 5 s");
  // open_at_once is still false, yet the error names the failure and not the time limit: a window
  // that fails is reported as such.
  windows.window_failure = "gone";
  EXPECT_EQ(run(open_allow_window("x", windows)).error(), "the allow window could not open: gone");
  windows.thread_failure = "no threads";
  EXPECT_EQ(run(open_allow_window("x", windows)).error(), "start the allow window: no threads");
}

TEST(ErrorBox, TitleIconAndOk) {
  FakeWindows windows;
  windows.box_answer = win::id_ok;
  show_error_box("This code can only be used once. Open the app again for a new code.", windows);
  ASSERT_EQ(windows.boxes.size(), 1u);
  EXPECT_EQ(windows.boxes[0].title, "VeskOS Remote Help");
  EXPECT_EQ(windows.boxes[0].text,
            "This code can only be used once. Open the app again for a new code.");
  // Written as numbers, so the check does not lean on the values of the win:: constants.
  EXPECT_EQ(windows.boxes[0].flags, 0x0u | 0x10u | 0x10000u | 0x40000u);
}

TEST(ErrorBox, UnshownTextGoesToStandardError) {
  FakeWindows windows;
  // A failure in place of an answer means the box could not be shown. The text then goes to
  // standard error together with the reason, so the message is not lost.
  windows.box_answer = fail("no X display");
  testing::internal::CaptureStderr();
  show_error_box("boom", windows);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: could not show the message \"boom\": no X display\n");
}

}  // namespace
}  // namespace ra
