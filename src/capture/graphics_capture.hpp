#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/frame.hpp"
#include "capture/source.hpp"
#include "util/result.hpp"

namespace ra {

// A Graphics Capture session must show its first frame within this time after starting; the
// system sends one at once, so a session that stays silent is broken.
inline constexpr std::chrono::seconds first_frame_limit{1};

// One Windows Graphics Capture session as the system runs it, asked step by step. Every call
// but stop_soon() is made on the capture thread. The Windows build talks to the system; tests
// answer with a fake.
class GraphicsSystem {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wake { Frame, Stop, Timeout };

  virtual ~GraphicsSystem() = default;

  // Whether the system offers Graphics Capture at all (the runtime is there and
  // GraphicsCaptureSession.IsSupported says yes).
  virtual Status supported() = 0;
  // The capture item for the primary monitor: what fails outside an interactive desktop.
  virtual Status create_item() = 0;
  // The Direct3D device, the free-threaded frame pool and the session.
  virtual Status create_session() = 0;
  // Sets the session's minimum update interval; false where the system offers no such setting.
  virtual bool set_min_update_interval(std::chrono::nanoseconds interval) = 0;
  virtual Status start() = 0;
  // Waits for a frame, stop_soon() or `until`.
  virtual Result<Wake> wait(std::optional<Clock::time_point> until) = 0;
  // Takes every frame waiting and keeps the newest one unread; false when none was waiting.
  virtual Result<bool> take_newest() = 0;
  // Maps the kept frame and hands it to `use` while it is mapped; without one (a change of
  // resolution let go of it), nothing happens.
  virtual Status read(const std::function<void(const FrameView&)>& use) = 0;
  // Releases everything; the session is over.
  virtual void close() = 0;
  // Wakes wait() with Stop; from any thread.
  virtual void stop_soon() = 0;
  virtual Clock::time_point now() = 0;
};

// Who keeps a Graphics Capture session to the worker's rate.
enum class RateKeeper {
  System,     // the session's minimum update interval
  FrameGate,  // the capture thread, holding back frames that come too soon
};

// Called on the capture thread when Graphics Capture fails after it started, with what failed
// and the sink, so that another way of capturing can take it over.
using CaptureFailed = std::function<void(std::string why, FrameSink sink)>;

struct GraphicsStarted {
  std::unique_ptr<ContinuousCapture> capture;
  RateKeeper rate = RateKeeper::System;
};

// Starts `system` on a capture thread of its own. On a failure to start, the thread has ended
// and `sink` is still the caller's; the failure names the step that failed. In live mode a
// frame that matches the last one handed on (at first `first_print`) is not handed on.
Result<GraphicsStarted> start_graphics_capture(std::unique_ptr<GraphicsSystem> system,
                                               const CaptureSettings& settings, FrameSink& sink,
                                               CaptureFailed failed,
                                               std::optional<std::uint64_t> first_print);

}  // namespace ra
