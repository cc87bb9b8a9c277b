#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/frame.hpp"
#include "capture/source.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace ra {

struct GdiGrab {
  std::vector<std::uint8_t> pixels;
  std::chrono::steady_clock::time_point captured_at;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One BitBlt of the whole monitor into a top-down 32-bit buffer.
Result<GdiGrab> gdi_grab(const MonitorInfo& monitor);

FrameView view_of(const GdiGrab& grab);

// Continuous capture by GDI grabs, for systems without Windows Graphics Capture. In live mode
// a grab that matches the last frame handed on (at first `first_print`) is not handed on, and
// the grabs slow down while the screen stays still (PollPace); otherwise the screen is grabbed
// and handed on once per interval.
Result<std::unique_ptr<ContinuousCapture>> start_gdi_capture(
    const MonitorInfo& monitor, const CaptureSettings& settings, FrameSink sink,
    std::optional<std::uint64_t> first_print);

}  // namespace ra
