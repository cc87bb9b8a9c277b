#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "capture/graphics_capture.hpp"
#include "capture/source.hpp"
#include "util/result.hpp"

namespace ra {

// The two ways of capturing a Windows desktop continuously. The Windows build gives the real
// ones; tests give fakes. Each hands on a frame only when it differs from the last one handed
// on, at first the one with the fingerprint given, if any.
struct LiveBackends {
  // Windows Graphics Capture; on failure the sink stays with the caller.
  std::function<Result<GraphicsStarted>(const CaptureSettings&, FrameSink&, CaptureFailed,
                                        std::optional<std::uint64_t>)>
      graphics;
  // GDI polling.
  std::function<Result<std::unique_ptr<ContinuousCapture>>(const CaptureSettings&, FrameSink,
                                                           std::optional<std::uint64_t>)>
      polling;
};

// Windows Graphics Capture wherever the system offers it, GDI polling where it does not
// (older systems, Wine, session 0). Graphics Capture has to prove itself on each machine, so
// when it fails after it started, polling takes over its sink at once and the session goes
// on. One log line says which way runs and what keeps it to the rate. `first_print` is the
// fingerprint of the one-shot grab the viewer already has.
Result<std::unique_ptr<ContinuousCapture>> start_live_capture(
    const LiveBackends& backends, const CaptureSettings& settings, FrameSink sink,
    std::optional<std::uint64_t> first_print);

}  // namespace ra
