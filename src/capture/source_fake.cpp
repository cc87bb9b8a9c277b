/*
 * Replaces real capture with a screen driven by hand. FakeSource::start() stores the sink in the
 * shared FakeScreen, deliver() calls it on the caller's own thread, and end() or a stop drops it.
 * One mutex guards the sink, the settings and the list of calls.
 */
#include "capture/source_fake.hpp"

#include <algorithm>

namespace ra {

namespace {

class FakeCapture : public ContinuousCapture {
 public:
  explicit FakeCapture(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}
  ~FakeCapture() override { stop(); }

  void stop() override {
    // Stopping again, as the destructor does after an explicit stop(), records no second "stop".
    if (!screen_) return;
    screen_->end();
    screen_->record("stop");
    screen_.reset();
  }

 private:
  std::shared_ptr<FakeScreen> screen_;
};

}  // namespace

bool FakeScreen::deliver(const FrameView& view) {
  // Held during the call, so that a stop waits for a delivery in progress as it waits for a
  // real capture thread.
  std::lock_guard lock(mutex_);
  if (!sink_) return false;
  // The mutex is not recursive, so a sink must not call back into this object.
  sink_(view);
  return true;
}

void FakeScreen::end() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
}

bool FakeScreen::running() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(sink_);
}

std::optional<CaptureSettings> FakeScreen::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::vector<std::string> FakeScreen::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeScreen::wait_for_call(const std::string& call, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The list is checked before waiting and is never cleared, so a call made earlier returns true
  // at once, even one already waited for.
  return called_.wait_for(
      lock, limit, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
}

void FakeScreen::record(std::string call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  called_.notify_all();
}

void FakeScreen::begin(const CaptureSettings& settings, FrameSink sink) {
  std::lock_guard lock(mutex_);
  // The settings outlast end(), so they can still be read after capture has stopped.
  settings_ = settings;
  sink_ = std::move(sink);
}

Status FakeSource::prepare() {
  screen_->record("prepare");
  return {};
}

Result<RawFrame> FakeSource::first_frame() {
  screen_->record("first frame");
  if (!first) return fail("no screen");
  return *first;
}

Result<std::unique_ptr<ContinuousCapture>> FakeSource::start(const CaptureSettings& settings,
                                                             FrameSink sink) {
  // Running before "start" is recorded, so that a test waiting for the call finds it running.
  if (!start_error) screen_->begin(settings, std::move(sink));
  // A start that fails is recorded too, but it leaves the screen's sink and settings untouched.
  screen_->record("start");
  if (start_error) return fail(*start_error);
  return std::unique_ptr<ContinuousCapture>(std::make_unique<FakeCapture>(screen_));
}

}  // namespace ra
