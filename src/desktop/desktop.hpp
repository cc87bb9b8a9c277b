#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/worker.hpp"
#include "control/input_state.hpp"
#include "consent/consent_mode.hpp"
#include "consent/indicator.hpp"
#include "consent/names.hpp"
#include "help/help_windows.hpp"
#include "inject/screen.hpp"
#include "net/asio.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace ra {

// The local desktop as a session uses it: consent, the indicator, capture, input, the screen
// and the customer-help windows. Tests replace the parts they watch.
struct Desktop {
  std::function<bool(ConsentMode, const ConsentNames&)> ask_consent;
  std::function<net::awaitable<Result<IndicatorHandle>>(const IndicatorTexts&)> open_indicator;
  // Gets capture of `monitor` ready on a thread of its own, so that a start_capture for it
  // later waits for the grab alone. It may read the screen: only once sharing is agreed to.
  std::function<void(net::executor, const MonitorInfo& monitor)> prepare_capture;
  std::function<net::awaitable<Result<CaptureHandle>>(net::executor, std::uint32_t fps,
                                                      int quality, const MonitorInfo& monitor)>
      start_capture;
  std::function<std::unique_ptr<InputState>()> open_input;
  std::function<ScreenSize()> screen_size;
  // Never empty; the first is the primary monitor.
  std::function<std::vector<MonitorInfo>()> monitors;
  std::string host_name;
  // The customer-help windows.
  std::function<net::awaitable<Result<HelpCodeHandle>>(const std::string& code)> open_help_code;
  std::function<net::awaitable<Result<AllowHandle>>(const std::string& name)> open_allow;
  std::function<void(const std::string& text)> show_error;

  static Desktop real();
};

// Live capture of `monitor` at this rate and quality; its "live capture on ..." line is
// written.
net::awaitable<Result<CaptureHandle>> start_live_capture(Desktop& desktop, net::executor exec,
                                                         std::uint32_t fps, std::uint32_t quality,
                                                         const MonitorInfo& monitor);

// Live capture has ended on its own: the handle goes, and the session carries on without pictures.
void end_live_capture(std::optional<CaptureHandle>& capture);

}  // namespace ra
