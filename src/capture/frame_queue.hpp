#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "capture/frame.hpp"

namespace ra {

// Both queues between the screen and the session hold at most this many items.
inline constexpr std::size_t queue_capacity = 2;

// Pixel buffers in use at once at most: the frames waiting and the one being encoded.
inline constexpr std::size_t frame_buffers = queue_capacity + 1;

struct FrameQueueState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<RawFrame> frames;
  // Pixel buffers of frames the encoder is done with, for the next frames to be copied into:
  // a fresh 8 MB buffer per frame (at 1920x1080) lands wherever the allocator finds room, and
  // the process grows well past the frames it actually holds. As many are kept as can be in use,
  // so that a busy screen never has a buffer mapped and its pages faulted in afresh.
  std::vector<std::vector<std::uint8_t>> spare;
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
  // Whether an offer made now would be taken: a frame that would be dropped need not be made.
  bool has_room() const;
  // A buffer the receiver gave back, or an empty one.
  std::vector<std::uint8_t> take_spare();
  void reset();

 private:
  std::shared_ptr<FrameQueueState> state_;
};

class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameQueueState> state) : state_(std::move(state)) {}

  // Waits for the next frame; nothing once the queue is empty and has no sender left.
  std::optional<RawFrame> receive();
  // Hands a frame's pixels back to the senders once the frame is done with.
  void recycle(std::vector<std::uint8_t> pixels);

 private:
  std::shared_ptr<FrameQueueState> state_;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue();

}  // namespace ra
