#pragma once

#include <chrono>
#include <string>

#include "consent/names.hpp"
#include "consent/window.hpp"
#include "consent/window_handle.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra {

struct IndicatorTexts {
  std::string title;
  std::string connecting;
  std::string connected;
};

IndicatorTexts indicator_texts(const ConsentNames& names);

// The always-on-top window with the Stop button; its channel carries one empty message per
// Stop (the button or closing the window).
using IndicatorHandle = WindowHandle<>;

WindowSpec indicator_spec(const IndicatorTexts& texts);

// Opens the indicator, showing the connecting text. Fails with the indicator's own texts.
net::awaitable<Result<IndicatorHandle>> open_indicator(
    IndicatorTexts texts, WindowSystem& system = window_system(),
    std::chrono::steady_clock::duration limit = window_open_limit);

void show_connected(const IndicatorHandle& indicator);
void show_connecting(const IndicatorHandle& indicator);
void close_indicator(const IndicatorHandle& indicator);

}  // namespace ra
