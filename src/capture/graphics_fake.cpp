#include "capture/graphics_fake.hpp"

#include <algorithm>
#include <utility>

namespace ra {

void FakeGraphicsScreen::frame(std::uint8_t shade) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({Event::Kind::Frame, std::vector<std::uint8_t>(16, shade), {}});
  }
  changed_.notify_all();
}

void FakeGraphicsScreen::fail(Event::Kind kind, std::string error) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({kind, {}, std::move(error)});
  }
  changed_.notify_all();
}

std::vector<std::string> FakeGraphicsScreen::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::chrono::nanoseconds> FakeGraphicsScreen::min_update_interval() {
  std::lock_guard lock(mutex_);
  return interval_;
}

FakeGraphicsScreen::Clock::time_point FakeGraphicsScreen::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

bool FakeGraphicsScreen::wait_for_call(const std::string& call, std::size_t count,
                                       std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= count;
  });
}

void FakeGraphicsScreen::record(std::string call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void FakeGraphicsScreen::set_interval(std::chrono::nanoseconds interval) {
  std::lock_guard lock(mutex_);
  interval_ = interval;
}

Result<GraphicsSystem::Wake> FakeGraphicsScreen::wait(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || !events_.empty() || until; });
  if (stopping_) return GraphicsSystem::Wake::Stop;
  if (events_.empty()) {
    now_ = std::max(now_, *until);
    return GraphicsSystem::Wake::Timeout;
  }
  current_ = std::move(events_.front());
  events_.pop_front();
  if (current_->kind == Event::Kind::WaitFails) return ra::fail(current_->error);
  return GraphicsSystem::Wake::Frame;
}

Result<bool> FakeGraphicsScreen::take() {
  std::lock_guard lock(mutex_);
  if (!current_) return false;
  Event event = std::move(*current_);
  current_.reset();
  if (event.kind == Event::Kind::TakeFails) return ra::fail(event.error);
  read_error_.reset();
  if (event.kind == Event::Kind::ReadFails) read_error_ = std::move(event.error);
  kept_ = std::move(event.pixels);
  return true;
}

Status FakeGraphicsScreen::read(const std::function<void(const FrameView&)>& use) {
  std::vector<std::uint8_t> pixels;
  {
    std::lock_guard lock(mutex_);
    if (read_error_) return ra::fail(*read_error_);
    pixels = kept_;
  }
  record("read");
  use(FrameView{pixels.data(), 2, 2, 8});
  return {};
}

void FakeGraphicsScreen::stop_soon() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

Status FakeGraphics::answer(const char* call, const std::optional<std::string>& error) {
  screen_->record(call);
  if (error) return fail(*error);
  return {};
}

Status FakeGraphics::supported() {
  return answer("supported", screen_->answers.unsupported);
}

Status FakeGraphics::create_item() {
  return answer("create item", screen_->answers.item_error);
}

Status FakeGraphics::create_session() {
  return answer("create session", screen_->answers.session_error);
}

bool FakeGraphics::set_min_update_interval(std::chrono::nanoseconds interval) {
  screen_->record("set min update interval");
  if (!screen_->answers.min_update_interval) return false;
  screen_->set_interval(interval);
  return true;
}

Status FakeGraphics::start() {
  return answer("start", screen_->answers.start_error);
}

Result<GraphicsSystem::Wake> FakeGraphics::wait(std::optional<Clock::time_point> until) {
  return screen_->wait(until);
}

Result<bool> FakeGraphics::take_newest() {
  return screen_->take();
}

Status FakeGraphics::read(const std::function<void(const FrameView&)>& use) {
  return screen_->read(use);
}

void FakeGraphics::close() {
  screen_->record("close");
}

void FakeGraphics::stop_soon() {
  screen_->stop_soon();
}

GraphicsSystem::Clock::time_point FakeGraphics::now() {
  return screen_->now();
}

}  // namespace ra
