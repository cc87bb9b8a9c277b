/*
 * Takes the first picture with one GDI grab, then hands continuous capture two backends to work
 * with, one for graphics capture and one for GDI polling. The fingerprint of the first grab is
 * kept between the two steps, so first_frame() has to come before start() for live capture to
 * receive it.
 */
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/frame_handler.hpp"
#include "capture/gdi_capture_win.hpp"
#include "capture/live_capture.hpp"
#include "capture/source.hpp"
#include "capture/wgc_capture_win.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

class ScreenSource final : public CaptureSource {
 public:
  explicit ScreenSource(MonitorInfo monitor) : monitor_(std::move(monitor)) {}

  std::string_view first_frame_name() const override { return "GDI first frame"; }

  Result<RawFrame> first_frame() override {
    Result<GdiGrab> grab = gdi_grab(monitor_);
    if (!grab) return grab.failure();
    RawFrame frame = make_raw_frame(view_of(*grab), grab->captured_at);
    // Set only by a grab that succeeded; otherwise start() passes on what was there before, at
    // first nothing.
    first_print_ = frame.fingerprint;
    return frame;
  }

  Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                   FrameSink sink) override {
    // The monitor's centre names it even where its neighbours overlap its edges.
    const POINT centre{monitor_.x + static_cast<LONG>(monitor_.width / 2),
                       monitor_.y + static_cast<LONG>(monitor_.height / 2)};
    // With flag 0 the result is null when no monitor holds the point, rather than the nearest
    // monitor. For a monitor at x = -1920 that is 1920 wide, the point's x is -1920 + 960 = -960.
    HMONITOR monitor = MonitorFromPoint(centre, 0);
    if (!monitor) return fail(monitor_name(monitor_) + ": " + last_win_error());
    LiveBackends backends;
    backends.graphics = [monitor](const CaptureSettings& settings, FrameSink& sink,
                                  CaptureFailed failed, std::optional<std::uint64_t> last) {
      return start_graphics_capture(make_wgc_system(monitor), settings, sink, std::move(failed),
                                    last);
    };
    // The area is copied, as the handle is above, so neither callback refers back to this source.
    backends.polling = [area = monitor_](const CaptureSettings& settings, FrameSink sink,
                                         std::optional<std::uint64_t> last) {
      return start_gdi_capture(area, settings, std::move(sink), last);
    };
    return start_live_capture(backends, settings, std::move(sink), first_print_);
  }

 private:
  MonitorInfo monitor_;
  std::optional<std::uint64_t> first_print_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_screen_source(const MonitorInfo& monitor) {
  return std::make_unique<ScreenSource>(monitor);
}

}  // namespace ra
