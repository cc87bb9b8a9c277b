#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "consent/window.hpp"
#include "consent/window_handle.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra {

// A help window as the help session holds it. The code window's channel carries one empty
// message per Cancel; the allow window's carries its single answer (true for Allow).
template <class... Message>
using HelpWindowHandle = WindowHandle<Message...>;
using HelpCodeHandle = HelpWindowHandle<>;
using AllowHandle = HelpWindowHandle<bool>;

WindowSpec help_code_spec(const std::string& code);
WindowSpec allow_spec(const std::string& name);

net::awaitable<Result<HelpCodeHandle>> open_help_code_window(
    const std::string& code, WindowSystem& system = window_system(),
    std::chrono::steady_clock::duration limit = window_open_limit);

net::awaitable<Result<AllowHandle>> open_allow_window(
    const std::string& name, WindowSystem& system = window_system(),
    std::chrono::steady_clock::duration limit = window_open_limit);

template <class... Message>
void close_window(const HelpWindowHandle<Message...>& window) {
  window.post(win::wm_close);
}

}  // namespace ra
