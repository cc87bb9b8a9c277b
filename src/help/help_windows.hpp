#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The members of the House's announcement that may name it, in the order they are tried.
inline constexpr std::array<std::string_view, 5> house_name_members = {
    "name", "display_name", "display", "subject", "handle"};

// The first of the House's string members (in house_name_members order; nothing where the
// member is missing or not a string) that still has text after the display-text rule.
std::optional<std::string> announced_house_name(
    const std::vector<std::optional<std::string>>& members);
// The same, or "the person helping you" when the House gave no usable name.
std::string house_display_name(const std::vector<std::optional<std::string>>& members);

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
