// The local windows through the real GTK backend on an Xvfb the test starts, driven with
// xdotool the way a person would: find the window by title, click, press keys, close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "consent/indicator.hpp"
#include "consent/prompt.hpp"
#include "help/error_box.hpp"
#include "help/help_windows.hpp"
#include "windows_gtk_read.hpp"
#include "windows_x.hpp"

namespace ra {
namespace {

namespace asio = net::asio;
using namespace std::chrono_literals;

constexpr int screen_width = 1280;
constexpr int screen_height = 800;

class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Kept to the end of the process; see Xvfb.
    static test::Xvfb xvfb(screen_width, screen_height);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
  }
};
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

// Waits on the runtime, as a session does, for the next message on a window's channel.
template <class... Message>
bool await_message(net::concurrent_channel<Message...>& channel) {
  return run([&]() -> net::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, 20s);
    auto first =
        co_await (channel.async_receive(net::use_tuple) || limit.async_wait(net::use_tuple));
    co_return first.index() == 0;
  }());
}

// Waits on the runtime for the next state on the indicator's control channel.
std::optional<bool> await_control(IndicatorHandle& indicator) {
  return run([&]() -> net::awaitable<std::optional<bool>> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, 20s);
    auto first = co_await (indicator.control_channel().async_receive(net::use_tuple) ||
                           limit.async_wait(net::use_tuple));
    if (first.index() != 0) co_return std::nullopt;
    co_return std::get<1>(std::get<0>(first));
  }());
}

// Messages that arrived on a window's channel so far.
template <class... Message>
int take_all(net::concurrent_channel<Message...>& channel) {
  int count = 0;
  while (channel.try_receive([](net::error_code, Message...) {})) ++count;
  return count;
}

// With WINDOW_SHOTS set to a folder, keeps a picture of the window there for a person to look
// at; the pictures are not part of any check.
void keep_picture(const std::string& id, const std::string& name) {
  if (const char* folder = std::getenv("WINDOW_SHOTS")) {
    test::run_program({"import", "-window", id, std::string(folder) + "/" + name + ".png"});
  }
}

void expect_geometry(const std::string& id, int x, int y, int width, int height) {
  auto g = test::window_geometry(id);
  EXPECT_EQ(g.x, x);
  EXPECT_EQ(g.y, y);
  EXPECT_EQ(g.width, width);
  EXPECT_EQ(g.height, height);
}

// Whether one of this process's threads carries the name.
bool has_thread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

const std::string consent_title = "^VeskOS remote session$";
const std::string help_title = "^VeskOS Remote Help$";

struct ConsentCase {
  std::string keys;
  bool allowed;
};

class ConsentBox : public testing::TestWithParam<ConsentCase> {};

TEST_P(ConsentBox, AnswersAsThePersonChose) {
  auto answer = std::async(std::launch::async, [] {
    return ask_consent(ConsentMode::Prompt, {"Acme", "r1"});
  });
  auto id = test::await_window(consent_title);
  ASSERT_TRUE(id);
  keep_picture(*id, "consent");
  test::press_keys(*id, GetParam().keys);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), GetParam().allowed);
  EXPECT_TRUE(test::await_no_window(consent_title));
}

// Return takes the default button, which must be No; Escape and closing decline too.
INSTANTIATE_TEST_SUITE_P(Keys, ConsentBox,
                         testing::Values(ConsentCase{"Return", false}, ConsentCase{"alt+y", true},
                                         ConsentCase{"alt+n", false},
                                         ConsentCase{"Escape", false}));

TEST(ConsentBox, ClosingDeclines) {
  auto answer = std::async(std::launch::async, [] {
    return ask_consent(ConsentMode::Prompt, {"Acme", "r1"});
  });
  auto id = test::await_window(consent_title);
  ASSERT_TRUE(id);
  EXPECT_TRUE(test::request_close(*id));
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

const IndicatorTexts indicator = indicator_texts({"Acme", "r1"});
const std::string indicator_title = "^VeskOS remote session - Acme$";

TEST(Indicator, OpensTopRightAndStopsOnceOnStop) {
  auto handle = run(open_indicator(indicator));
  ASSERT_TRUE(handle) << handle.error();
  auto id = test::await_window(indicator_title);
  ASSERT_TRUE(id);
  expect_geometry(*id, screen_width - 384, 24, 360, 158);
  EXPECT_TRUE(has_thread("veskos-agent-ui"));
  show_connected(*handle);
  keep_picture(*id, "indicator");

  std::thread person([&] { test::click_at(*id, 14 + 52, 86 + 16); });
  EXPECT_TRUE(await_message(handle->channel()));
  person.join();
  EXPECT_TRUE(test::await_no_window(indicator_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  EXPECT_EQ(take_all(handle->channel()), 0);
  // The window is gone: posting reaches nothing and brings no further stop.
  show_connecting(*handle);
  close_indicator(*handle);
  EXPECT_EQ(take_all(handle->channel()), 0);
}

// Pause control sits beside Stop: (128, 86), 132 by 32.
TEST(Indicator, PauseControlTellsTheSessionAndNamesTheNextPress) {
  const std::string title = indicator.title;
  auto handle = run(open_indicator(indicator));
  ASSERT_TRUE(handle) << handle.error();
  auto id = test::await_window(indicator_title);
  ASSERT_TRUE(id);
  expect_geometry(*id, screen_width - 384, 24, 360, 158);
  EXPECT_EQ(test::button_labels(title), (std::vector<std::string>{"Stop", "Pause control"}));

  std::thread person([&] { test::click_at(*id, 128 + 66, 86 + 16); });
  EXPECT_EQ(await_control(*handle), std::optional<bool>(false));
  person.join();
  // The text changes before the session is told.
  EXPECT_EQ(test::button_labels(title), (std::vector<std::string>{"Stop", "Allow control"}));
  keep_picture(*id, "indicator-paused");
  expect_geometry(*id, screen_width - 384, 24, 360, 158);

  person = std::thread([&] { test::click_at(*id, 128 + 66, 86 + 16); });
  EXPECT_EQ(await_control(*handle), std::optional<bool>(true));
  person.join();
  EXPECT_EQ(test::button_labels(title), (std::vector<std::string>{"Stop", "Pause control"}));

  EXPECT_TRUE(handle->window_open());
  EXPECT_EQ(take_all(handle->channel()), 0);
  close_indicator(*handle);
  EXPECT_TRUE(test::await_no_window(indicator_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  EXPECT_EQ(take_all(handle->channel()), 1);
  EXPECT_FALSE(handle->control_channel().try_receive([](net::error_code, bool) {}));
}

TEST(Indicator, ClosingTheWindowStopsOnce) {
  auto handle = run(open_indicator(indicator));
  ASSERT_TRUE(handle);
  auto id = test::await_window(indicator_title);
  ASSERT_TRUE(id);
  EXPECT_TRUE(test::request_close(*id));
  EXPECT_TRUE(test::await_no_window(indicator_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  EXPECT_EQ(take_all(handle->channel()), 1);
}

TEST(Indicator, SessionCloseRemovesTheWindow) {
  auto handle = run(open_indicator(indicator));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(test::await_window(indicator_title));
  close_indicator(*handle);
  EXPECT_TRUE(test::await_no_window(indicator_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  EXPECT_EQ(take_all(handle->channel()), 1);
}

TEST(HelpCodeWindow, ShowsCentredAndCancelsOnce) {
  auto handle = run(open_help_code_window("482-913"));
  ASSERT_TRUE(handle) << handle.error();
  auto id = test::await_window(help_title);
  ASSERT_TRUE(id);
  expect_geometry(*id, (screen_width - 540) / 2, (screen_height - 330) / 3, 540, 330);
  keep_picture(*id, "help-code");

  std::thread person([&] { test::click_at(*id, 16 + 60, 252 + 17); });
  EXPECT_TRUE(await_message(handle->channel()));
  person.join();
  EXPECT_TRUE(test::await_no_window(help_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  EXPECT_EQ(take_all(handle->channel()), 0);
  close_window(*handle);
  EXPECT_EQ(take_all(handle->channel()), 0);
}

// Runs the allow window to its answer; act drives the window by its X id.
template <class Act>
std::vector<bool> allow_answers(Act act) {
  std::vector<bool> answers;
  auto handle = run(open_allow_window("Helpdesk"));
  EXPECT_TRUE(handle) << handle.error();
  if (!handle) return answers;
  auto id = test::await_window(help_title);
  EXPECT_TRUE(id);
  if (!id) return answers;
  act(*id, *handle);
  EXPECT_TRUE(test::await_no_window(help_title));
  EXPECT_TRUE(test::eventually([&] { return !handle->window_open(); }));
  // A late Allow has no window left to come from.
  test::click_at(*id, 16 + 95, 162 + 20);
  close_window(*handle);
  while (handle->channel().try_receive([&](net::error_code, bool a) { answers.push_back(a); })) {
  }
  return answers;
}

TEST(AllowWindow, ShowsCentredAndAllows) {
  auto answers = allow_answers([](const std::string& id, AllowHandle&) {
    expect_geometry(id, (screen_width - 500) / 2, (screen_height - 240) / 3, 500, 240);
    keep_picture(id, "allow");
    test::click_at(id, 16 + 95, 162 + 20);
  });
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST(AllowWindow, DenyButton) {
  auto answers = allow_answers(
      [](const std::string& id, AllowHandle&) { test::click_at(id, 224 + 60, 162 + 20); });
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(AllowWindow, ReturnDenies) {
  auto answers =
      allow_answers([](const std::string& id, AllowHandle&) { test::press_keys(id, "Return"); });
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(AllowWindow, ClosingDeniesOnce) {
  auto answers = allow_answers(
      [](const std::string& id, AllowHandle&) { EXPECT_TRUE(test::request_close(id)); });
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(AllowWindow, SessionCloseDeniesOnce) {
  auto answers =
      allow_answers([](const std::string&, AllowHandle& handle) { close_window(handle); });
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(ErrorBox, WaitsForOk) {
  auto shown = std::async(std::launch::async, [] { show_error_box("VeskOS Remote Help test"); });
  auto id = test::await_window(help_title);
  ASSERT_TRUE(id);
  keep_picture(*id, "error");
  EXPECT_EQ(shown.wait_for(0s), std::future_status::timeout);
  test::press_keys(*id, "Return");
  EXPECT_EQ(shown.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(test::await_no_window(help_title));
}

}  // namespace
}  // namespace ra

// GTK and the libraries beneath it keep caches for the life of the process, which the leak
// checker of sanitizer builds would otherwise report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo\n"
         "leak:libharfbuzz\n";
}

int main(int argc, char** argv) {
  // As in the program itself: Xlib is used from more than one thread.
  ra::test::init_x_threads();
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new ra::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
