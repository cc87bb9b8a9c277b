#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capture/frame.hpp"
#include "protocol/records.hpp"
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

// Called on the capture thread with each new frame of the monitor captured.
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

// A platform's way of capturing a monitor: a one-shot grab that gives the viewer a picture at
// once, and continuous capture that takes over from it.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Names the one-shot grab in the log line written when it fails.
  virtual std::string_view first_frame_name() const = 0;
  // Sets up what the one-shot grab needs and pages in its memory, so that the grab itself is
  // all that is left to do when a viewer waits for it. It may read the screen, so it runs only
  // once the local person has agreed to share it. A failure leaves the grab to set up anew.
  virtual Status prepare() { return {}; }
  virtual Result<RawFrame> first_frame() = 0;
  virtual Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                           FrameSink sink) = 0;
};

// A monitor of this machine's desktop.
std::unique_ptr<CaptureSource> make_screen_source(const MonitorInfo& monitor);

// How errors and log lines name a monitor: "primary monitor" for index 0, "monitor {index}"
// for the others; within a sentence the primary one is "the primary monitor".
std::string monitor_name(const MonitorInfo& monitor);
std::string monitor_phrase(const MonitorInfo& monitor);

}  // namespace ra
