#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/frame_handler.hpp"
#include "capture/gdi_capture_win.hpp"
#include "capture/source.hpp"
#include "capture/wgc_capture_win.hpp"
#include "util/log.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

// Windows Graphics Capture needs an interactive desktop; where it is not offered (older
// systems, Wine, session 0) the screen is grabbed by GDI once per interval instead.
class ScreenSource final : public CaptureSource {
 public:
  explicit ScreenSource(MonitorInfo monitor) : monitor_(std::move(monitor)) {}

  std::string_view first_frame_name() const override { return "GDI first frame"; }

  Result<RawFrame> first_frame() override {
    Result<GdiGrab> grab = gdi_grab(monitor_);
    if (!grab) return grab.failure();
    RawFrame frame = make_raw_frame(view_of(*grab), grab->captured_at);
    first_print_ = frame.fingerprint;
    return frame;
  }

  Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                   FrameSink sink) override {
    // The monitor's centre names it even where its neighbours overlap its edges.
    const POINT centre{monitor_.x + static_cast<LONG>(monitor_.width / 2),
                       monitor_.y + static_cast<LONG>(monitor_.height / 2)};
    HMONITOR monitor = MonitorFromPoint(centre, 0);
    if (!monitor) return fail(monitor_name(monitor_) + ": " + last_win_error());
    Result<std::unique_ptr<ContinuousCapture>> wgc =
        start_wgc_capture(monitor, settings, sink, first_print_);
    if (wgc) {
      log_line("live capture: Windows Graphics Capture");
      return wgc;
    }
    std::string why = "start capture: " + wgc.error();
    if (why.find("GraphicsCaptureItem") != std::string::npos ||
        why.find("convert item") != std::string::npos) {
      why +=
          "; capture needs an interactive desktop session — session 0 (a service or SYSTEM "
          "process) cannot use Windows Graphics Capture";
    }
    log_line("Windows Graphics Capture unavailable, capturing by GDI polling: " + why);
    Result<std::unique_ptr<ContinuousCapture>> gdi =
        start_gdi_capture(monitor_, settings, std::move(sink), first_print_);
    if (gdi) log_line("live capture: GDI polling");
    return gdi;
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
