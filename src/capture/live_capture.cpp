#include "capture/live_capture.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "capture/poll_pace.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

std::string graphics_line(RateKeeper rate) {
  return rate == RateKeeper::System
             ? "live capture: Windows Graphics Capture, rate set by the system "
               "(MinUpdateInterval)"
             : "live capture: Windows Graphics Capture, rate kept by dropping early frames (the "
               "system offers no MinUpdateInterval)";
}

std::string polling_line(const CaptureSettings& settings) {
  if (settings.mode == CaptureMode::EveryInterval) {
    return "live capture: GDI polling, a grab every interval";
  }
  return "live capture: GDI polling at an adaptive rate (the full rate while the screen "
         "changes, down to a grab every " +
         std::to_string(slow_poll_interval.count()) + " ms while it is still)";
}

// The system's words for a monitor it cannot turn into a capture item do not say why.
std::string start_failure(const std::string& error) {
  std::string why = "start capture: " + error;
  if (why.find("GraphicsCaptureItem") != std::string::npos ||
      why.find("convert item") != std::string::npos) {
    why +=
        "; capture needs an interactive desktop session \xE2\x80\x94 session 0 (a service or "
        "SYSTEM process) cannot use Windows Graphics Capture";
  }
  return why;
}

// Graphics Capture, and polling once it has taken over. The takeover happens on the Graphics
// Capture thread as it ends, so it is serialised with stop by a lock.
class LiveCapture final : public ContinuousCapture {
 public:
  struct Shared {
    std::mutex mutex;
    bool stopping = false;
    std::unique_ptr<ContinuousCapture> polling;
  };

  LiveCapture(std::shared_ptr<Shared> shared, std::unique_ptr<ContinuousCapture> graphics)
      : shared_(std::move(shared)), graphics_(std::move(graphics)) {}
  ~LiveCapture() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
    }
    // After this no takeover can happen any more: it runs on the thread this waits for.
    if (graphics_) graphics_->stop();
    std::unique_ptr<ContinuousCapture> polling;
    {
      std::lock_guard lock(shared_->mutex);
      polling = std::move(shared_->polling);
    }
    if (polling) polling->stop();
  }

  void note_input() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->polling) shared_->polling->note_input();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ContinuousCapture> graphics_;
};

}  // namespace

Result<std::unique_ptr<ContinuousCapture>> start_live_capture(
    const LiveBackends& backends, const CaptureSettings& settings, FrameSink sink,
    std::optional<std::uint64_t> first_print) {
  auto shared = std::make_shared<LiveCapture::Shared>();
  CaptureFailed take_over = [shared, polling = backends.polling, settings](std::string why,
                                                                           FrameSink sink) {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) return;
    // The viewer may have had later pictures than the one-shot grab: polling's first grab is
    // handed on whatever it shows.
    Result<std::unique_ptr<ContinuousCapture>> started =
        polling(settings, std::move(sink), std::nullopt);
    if (!started) {
      log_line("live capture ended: Windows Graphics Capture failed: " + why +
               "; GDI polling: " + started.error());
      return;
    }
    shared->polling = std::move(*started);
    log_line(polling_line(settings) + ", since Windows Graphics Capture failed: " + why);
  };
  std::string why;
  {
    // Held until the line naming Graphics Capture is out, so that a takeover's line, which
    // needs the lock, comes after it.
    std::lock_guard lock(shared->mutex);
    Result<GraphicsStarted> graphics =
        backends.graphics(settings, sink, std::move(take_over), first_print);
    if (graphics) {
      log_line(graphics_line(graphics->rate));
      return std::unique_ptr<ContinuousCapture>(
          std::make_unique<LiveCapture>(shared, std::move(graphics->capture)));
    }
    why = graphics.error();
  }
  log_line("Windows Graphics Capture unavailable, capturing by GDI polling: " + start_failure(why));
  Result<std::unique_ptr<ContinuousCapture>> polling =
      backends.polling(settings, std::move(sink), first_print);
  if (polling) log_line(polling_line(settings));
  return polling;
}

}  // namespace ra
