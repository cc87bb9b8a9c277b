/*
 * Builds a Desktop whose callbacks are answered by the fakes and fields of one Desk, so a test
 * sets the outcome beforehand and reads afterwards what was asked for. Callbacks that need the
 * Desk hold a plain pointer to it: it must not move, and must outlive the Desktop and whatever
 * that opens.
 */
#pragma once

// The desktop a session sees in unit tests: all fake, with what a test wants to watch.

#include <memory>
#include <vector>

#include "capture/source_fake.hpp"
#include "clipboard/clipboard_fake.hpp"
#include "consent/windows_fake.hpp"
#include "desktop/desktop.hpp"
#include "inject/input_fake.hpp"
#include "inject/monitors.hpp"

namespace ra::test {

// InputState owns its sink and destroys it, so it is given this forwarder, while the records
// gather in a sink that stays with the Desk.
class ForwardSink final : public InputSink {
 public:
  explicit ForwardSink(FakeInputSink& to) : to_(to) {}
  void send(std::span<const InputRecord> records) override { to_.send(records); }

 private:
  FakeInputSink& to_;
};

struct Desk {
  FakeWindows windows;
  // Must stay above source, which is initialised from it; members are initialised in the order of
  // declaration.
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  FakeSource source{screen};
  FakeInputSink sink;
  bool consent = true;
  int consent_asked = 0;
  int captures_started = 0;
  // The monitors the desktop lists; a capture is asked for one of them.
  std::vector<MonitorInfo> monitors = {MonitorInfo{0, 0, 0, 8, 4, true, std::nullopt}};
  std::vector<std::uint32_t> captured_monitors;  // the index of each capture asked for
  std::vector<std::uint32_t> prepared_monitors;  // the index of each capture got ready
  std::vector<std::string> errors;               // error boxes shown to the customer

  // 8 by 4 pixels at 4 bytes each, 128 bytes in all, the same size as the listed monitor and as
  // screen_size.
  Desk() { source.first = RawFrame{std::vector<std::uint8_t>(8 * 4 * 4, 0x40), {}, 1, 8, 4}; }

  Desktop desktop() {
    Desktop d;
    d.ask_consent = [this](ConsentMode, const ConsentNames&) {
      ++consent_asked;
      return consent;
    };
    d.open_indicator = [this](const IndicatorTexts& texts) {
      return open_indicator(texts, windows);
    };
    d.prepare_capture = [this](net::executor, const MonitorInfo& monitor) {
      prepared_monitors.push_back(monitor.index);
    };
    // The request is noted before the capture starts, so failed starts are counted too. This
    // lambda is a coroutine and reaches the Desk through its closure, so the Desktop holding it
    // must live until the coroutine has finished.
    d.start_capture = [this](net::executor exec, std::uint32_t fps, int quality,
                             const MonitorInfo& monitor) -> net::awaitable<Result<CaptureHandle>> {
      ++captures_started;
      captured_monitors.push_back(monitor.index);
      // The same four bytes for any frame and quality, so no real encoder is involved.
      JpegEncoder encode = [](const RawFrame&, int) {
        return Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
      };
      co_return start_capture_with(exec, source, encode, fps, quality, CaptureMode::Live);
    };
    // Each InputState is new, but all send to the one sink, and the rectangle is worked out from
    // monitors at the time of asking.
    d.open_input = [this] {
      return std::make_unique<InputState>(
          std::make_unique<ForwardSink>(sink), std::make_unique<FakeClipboard>(),
          std::make_unique<FakeLastInput>(), [this] { return bounding_rect(monitors); });
    };
    d.screen_size = [] { return ScreenSize{8, 4}; };
    d.monitors = [this] { return monitors; };
    d.host_name = "unit";
    d.open_help_code = [this](const std::string& code) {
      return open_help_code_window(code, windows);
    };
    d.open_allow = [this](const std::string& name) { return open_allow_window(name, windows); };
    d.show_error = [this](const std::string& text) { errors.push_back(text); };
    return d;
  }
};

}  // namespace ra::test
