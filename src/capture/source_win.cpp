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
  std::string_view first_frame_name() const override { return "GDI first frame"; }

  Result<RawFrame> first_frame() override {
    Result<GdiGrab> grab = gdi_grab();
    if (!grab) return grab.failure();
    RawFrame frame = make_raw_frame(view_of(*grab), grab->captured_at);
    first_print_ = frame.fingerprint;
    return frame;
  }

  Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                   FrameSink sink) override {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, 0);
    if (!monitor) return fail("primary monitor: " + last_win_error());
    LiveBackends backends;
    backends.graphics = [monitor](const CaptureSettings& settings, FrameSink& sink,
                                  CaptureFailed failed, std::optional<std::uint64_t> last) {
      return start_graphics_capture(make_wgc_system(monitor), settings, sink, std::move(failed),
                                    last);
    };
    backends.polling = start_gdi_capture;
    return start_live_capture(backends, settings, std::move(sink), first_print_);
  }

 private:
  std::optional<std::uint64_t> first_print_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_screen_source() {
  return std::make_unique<ScreenSource>();
}

}  // namespace ra
