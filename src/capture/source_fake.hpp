#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/source.hpp"

namespace ra {

// What a fake screen does and has been asked, shared between a test and the capture it runs.
class FakeScreen {
 public:
  // Hands a frame to the running capture's sink as its capture thread would; false when no
  // capture runs.
  bool deliver(const FrameView& view);
  // The capture ends on its own, as when the display goes away.
  void end();
  bool running();
  std::optional<CaptureSettings> settings();
  // Every call made, in order: "prepare", "first frame", "start", "stop".
  std::vector<std::string> calls();
  // Waits (up to `limit`) until `call` has been made; false when it was not.
  bool wait_for_call(const std::string& call, std::chrono::milliseconds limit);

  void record(std::string call);
  void begin(const CaptureSettings& settings, FrameSink sink);

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  FrameSink sink_;
  std::optional<CaptureSettings> settings_;
  std::vector<std::string> calls_;
};

class FakeSource : public CaptureSource {
 public:
  explicit FakeSource(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

  std::optional<RawFrame> first;  // none: the one-shot grab fails
  std::optional<std::string> start_error;

  std::string_view first_frame_name() const override { return "fake first frame"; }
  Status prepare() override;
  Result<RawFrame> first_frame() override;
  Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                   FrameSink sink) override;

 private:
  std::shared_ptr<FakeScreen> screen_;
};

}  // namespace ra
