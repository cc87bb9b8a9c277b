#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "capture/frame.hpp"
#include "util/result.hpp"

namespace ra {

enum class CaptureMode {
  // A frame only when the screen changed, at most once per interval.
  Live,
  // A frame every interval whether or not the screen changed, so that a measurement is
  // possible on an idle desktop; only the self-test asks for it.
  EveryInterval,
};

struct CaptureSettings {
  std::chrono::nanoseconds min_interval{};
  CaptureMode mode = CaptureMode::Live;
};

// Called on the capture thread with each new frame of the primary monitor.
using FrameSink = std::function<void(const FrameView&)>;

// Continuous capture running on a thread of its own. When it ends, on its own or stopped, it
// lets go of its sink, which is how the worker learns that no frame will come any more.
class ContinuousCapture {
 public:
  virtual ~ContinuousCapture() = default;
  // Ends the capture thread and waits for it.
  virtual void stop() = 0;
  // The viewer sent input, so the screen is about to change: a capture that slows down on a
  // still screen takes up its full rate again.
  virtual void note_input() {}
};

// A platform's way of capturing the primary monitor: a one-shot grab that gives the viewer a
// picture at once, and continuous capture that takes over from it.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Names the one-shot grab in the log line written when it fails.
  virtual std::string_view first_frame_name() const = 0;
  virtual Result<RawFrame> first_frame() = 0;
  virtual Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                           FrameSink sink) = 0;
};

// The primary monitor of this machine's desktop.
std::unique_ptr<CaptureSource> make_screen_source();

}  // namespace ra
