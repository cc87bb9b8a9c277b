#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/graphics_capture.hpp"

namespace ra {

// What a fake Graphics Capture answers when it is set up.
struct GraphicsAnswers {
  std::optional<std::string> unsupported;  // supported() fails with this text
  std::optional<std::string> item_error;
  std::optional<std::string> session_error;
  bool min_update_interval = true;
  std::optional<std::string> start_error;
};

// A fake Graphics Capture session and its script, shared between a test and the capture
// thread. Events are played in order; time stands still except when the capture thread waits
// with nothing left to play and a deadline, which then comes at once.
class FakeGraphicsScreen {
 public:
  using Clock = GraphicsSystem::Clock;

  struct Event {
    enum class Kind { Frame, TakeFails, ReadFails, WaitFails };
    Kind kind = Kind::Frame;
    std::vector<std::uint8_t> pixels;  // a 2 x 2 frame
    std::string error;
  };

  GraphicsAnswers answers;

  // A 2 x 2 frame of one shade arrives.
  void frame(std::uint8_t shade);
  // The next frame cannot be taken, or read, or the wait for frames fails.
  void fail(Event::Kind kind, std::string error);

  // Every call, in order ("supported", ..., "read", "close"); "read" is a frame mapped.
  std::vector<std::string> calls();
  std::optional<std::chrono::nanoseconds> min_update_interval();
  Clock::time_point now();
  // Waits (up to `limit`) until `call` has been made `count` times.
  bool wait_for_call(const std::string& call, std::size_t count, std::chrono::milliseconds limit);

  // The fake system's side.
  void record(std::string call);
  void set_interval(std::chrono::nanoseconds interval);
  Result<GraphicsSystem::Wake> wait(std::optional<Clock::time_point> until);
  Result<bool> take();
  Status read(const std::function<void(const FrameView&)>& use);
  void stop_soon();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::optional<Event> current_;
  std::vector<std::uint8_t> kept_;
  std::optional<std::string> read_error_;
  std::vector<std::string> calls_;
  std::optional<std::chrono::nanoseconds> interval_;
  Clock::time_point now_{};
  bool stopping_ = false;
};

class FakeGraphics final : public GraphicsSystem {
 public:
  explicit FakeGraphics(std::shared_ptr<FakeGraphicsScreen> screen) : screen_(std::move(screen)) {}

  Status supported() override;
  Status create_item() override;
  Status create_session() override;
  bool set_min_update_interval(std::chrono::nanoseconds interval) override;
  Status start() override;
  Result<Wake> wait(std::optional<Clock::time_point> until) override;
  Result<bool> take_newest() override;
  Status read(const std::function<void(const FrameView&)>& use) override;
  void close() override;
  void stop_soon() override;
  Clock::time_point now() override;

 private:
  Status answer(const char* call, const std::optional<std::string>& error);

  std::shared_ptr<FakeGraphicsScreen> screen_;
};

}  // namespace ra
