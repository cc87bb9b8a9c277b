#pragma once

#include <chrono>
#include <string>
#include <utility>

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

// The always-on-top window with the Stop and Pause control buttons. Its stop channel carries
// one empty message per Stop (the button or closing the window); its control channel carries
// the state each press of the second button sets: false when the person paused control, true
// when they allowed it again. A new indicator starts with control allowed.
class IndicatorHandle {
 public:
  using Channel = WindowHandle<>::Channel;
  using ControlChannel = Inbox<bool>::Channel;

  IndicatorHandle(WindowHandle<> window, Inbox<bool> control)
      : window_(std::move(window)), control_(std::move(control)) {}

  Channel& channel() { return window_.channel(); }
  ControlChannel& control_channel() { return control_.channel(); }

  // Posts a window message; does nothing once the window is gone.
  void post(unsigned message) const { window_.post(message); }
  bool window_open() const { return window_.window_open(); }

 private:
  WindowHandle<> window_;
  Inbox<bool> control_;
};

WindowSpec indicator_spec(const IndicatorTexts& texts);

// Opens the indicator, showing the connecting text. Fails with the indicator's own texts.
net::awaitable<Result<IndicatorHandle>> open_indicator(
    IndicatorTexts texts, WindowSystem& system = window_system(),
    std::chrono::steady_clock::duration limit = window_open_limit);

void show_connected(const IndicatorHandle& indicator);
void show_connecting(const IndicatorHandle& indicator);
void close_indicator(const IndicatorHandle& indicator);

}  // namespace ra
