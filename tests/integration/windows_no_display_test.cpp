// Without an X display (none named, or one that does not answer) the windows fail with a
// clear message instead of taking the process down, and the consent prompt counts as declined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "consent/indicator.hpp"
#include "consent/prompt.hpp"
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
  asio::co_spawn(
      runtime(), [&]() -> net::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  runtime().restart();
  runtime().run();
  return std::move(*out);
}

// WINDOWS_TEST_DISPLAY names a display that does not answer; without it there is none.
std::string reason() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return "no X display to show windows on (DISPLAY is not set)";
  return "cannot open the X display " + std::string(display);
}

TEST(NoDisplay, ConsentIsDeclinedWithTheReason) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ask_consent(ConsentMode::Prompt, {"Acme", "r1"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: the consent prompt could not be shown: " + reason() + "\n");
}

TEST(NoDisplay, WindowsFailToOpen) {
  EXPECT_EQ(run(open_indicator(indicator_texts({"Acme", "r1"}))).error(),
            "the session indicator could not open: " + reason());
  EXPECT_EQ(run(open_help_code_window("1")).error(),
            "the help code window could not open: " + reason());
  EXPECT_EQ(run(open_allow_window("x")).error(), "the allow window could not open: " + reason());
}

}  // namespace
}  // namespace ra

int main(int argc, char** argv) {
  if (const char* display = std::getenv("WINDOWS_TEST_DISPLAY")) {
    setenv("DISPLAY", display, 1);
  } else {
    unsetenv("DISPLAY");
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
