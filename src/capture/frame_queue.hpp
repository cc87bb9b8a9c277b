#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/frame.hpp"

namespace ra {

// Both queues between the screen and the session hold at most this many items.
inline constexpr std::size_t queue_capacity = 2;

struct FrameQueueState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<RawFrame> frames;
  int senders = 0;
};

// A sending end of the raw-frame queue. Copies are further senders; the receiver learns that
// no frame will come any more once every sender is gone.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameQueueState> state);
  FrameSender(const FrameSender& other);
  FrameSender(FrameSender&& other) noexcept;
  FrameSender& operator=(FrameSender other) noexcept;
  ~FrameSender();

  // Never waits: with the queue full the new frame is dropped and false returned.
  bool offer(RawFrame frame);
  void reset();

 private:
  std::shared_ptr<FrameQueueState> state_;
};

class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameQueueState> state) : state_(std::move(state)) {}

  // Waits for the next frame; nothing once the queue is empty and has no sender left.
  std::optional<RawFrame> receive();

 private:
  std::shared_ptr<FrameQueueState> state_;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue();

}  // namespace ra
