// The session indicator of the Windows build on its own, for the Wine tests: opens it as a
// session does, then reports on standard output each thing the session hears from it, one
// line each, until Stop:
//   open
//   control <true|false> <the control button's text at that moment>
//   stop
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "consent/indicator.hpp"
#include "desktop/waits.hpp"
#include "net/select.hpp"
// After Asio, which must bring in winsock2.h before windows.h does.
#include <windows.h>

namespace ra {
namespace {

using Event = std::variant<std::monostate, LocalStop, ControlChanged>;

const IndicatorTexts texts = indicator_texts({"Wine probe", "r1"});

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What the control button shows now, read from the window as any program could.
std::string control_text() {
  HWND window = FindWindowW(L"VeskOSRemoteSessionIndicator", nullptr);
  HWND button = window ? GetDlgItem(window, indicator_spec(texts).controls.at(2).id) : nullptr;
  wchar_t text[64] = {};
  if (!button || GetWindowTextW(button, text, 64) == 0) return "?";
  std::string ascii;
  for (const wchar_t* c = text; *c; ++c) ascii += *c < 128 ? static_cast<char>(*c) : '?';
  return ascii;
}

net::awaitable<int> probe() {
  auto indicator = co_await open_indicator(texts);
  if (!indicator) {
    say("failed " + indicator.error());
    co_return 1;
  }
  say("open");
  std::minstd_rand random(1);
  for (;;) {
    std::vector<std::function<net::awaitable<Event>()>> waits;
    waits.push_back([&] { return wait_local_stop<Event>(indicator->channel()); });
    waits.push_back([&] { return wait_control<Event>(*indicator); });
    for (const Event& event : co_await net::first_ready(std::move(waits), random)) {
      if (std::holds_alternative<LocalStop>(event)) {
        say("stop");
        co_return 0;
      }
      if (auto* changed = std::get_if<ControlChanged>(&event)) {
        say(std::string("control ") + (changed->allowed ? "true " : "false ") + control_text());
      }
    }
  }
}

}  // namespace
}  // namespace ra

int main() {
  ra::net::asio::io_context io;
  int code = 1;
  ra::net::asio::co_spawn(
      io, [&]() -> ra::net::awaitable<void> { code = co_await ra::probe(); },
      ra::net::asio::detached);
  io.run();
  return code;
}
