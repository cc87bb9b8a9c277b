#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "capture/source.hpp"
#include "util/result.hpp"

namespace ra {

// Continuous capture of `monitor` through Windows Graphics Capture, on a capture thread of its
// own. The sink is taken only when capture started, so that a caller can hand it to another
// way of capturing; a failure names the step that failed. In live mode a frame that matches
// the last one handed on (at first `first_print`) is not handed on.
Result<std::unique_ptr<ContinuousCapture>> start_wgc_capture(
    HMONITOR monitor, const CaptureSettings& settings, FrameSink& sink,
    std::optional<std::uint64_t> first_print);

}  // namespace ra
