/*
 * Passes frames from senders to a receiver through one state guarded by its mutex, while used
 * pixel buffers travel back from recycle() to take_spare(). The count of senders tells the
 * receiver when to stop waiting.
 */
#include "capture/frame_queue.hpp"

namespace ra {

FrameSender::FrameSender(std::shared_ptr<FrameQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

FrameSender::FrameSender(const FrameSender& other) : FrameSender(other.state_) {}

// The moved sender takes over the other's place in the count, so the count stays unchanged. The
// other is left without a state, which its methods check for.
FrameSender::FrameSender(FrameSender&& other) noexcept : state_(std::move(other.state_)) {}

FrameSender& FrameSender::operator=(FrameSender other) noexcept {
  // The parameter already holds its own place in the count, so giving up the old one cannot end
  // the queue even on self-assignment.
  reset();
  state_ = std::move(other.state_);
  return *this;
}

FrameSender::~FrameSender() {
  reset();
}

void FrameSender::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // A receiver waiting on an empty queue has to wake when the last sender goes.
  state_->changed.notify_all();
  state_.reset();
}

bool FrameSender::offer(RawFrame frame) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->frames.size() >= queue_capacity) return false;
    state_->frames.push_back(std::move(frame));
  }
  state_->changed.notify_one();
  return true;
}

bool FrameSender::has_room() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->frames.size() < queue_capacity;
}

std::vector<std::uint8_t> FrameSender::take_spare() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  if (state_->spare.empty()) return {};
  std::vector<std::uint8_t> pixels = std::move(state_->spare.back());
  state_->spare.pop_back();
  return pixels;
}

void FrameReceiver::recycle(std::vector<std::uint8_t> pixels) {
  std::lock_guard lock(state_->mutex);
  // No more than can be in use; the rest go back to the allocator.
  if (state_->spare.size() < frame_buffers) state_->spare.push_back(std::move(pixels));
}

std::optional<RawFrame> FrameReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->frames.empty() || state_->senders == 0; });
  // Empty here means that no sender is left; frames still queued at that point are delivered
  // first.
  if (state_->frames.empty()) return std::nullopt;
  RawFrame frame = std::move(state_->frames.front());
  state_->frames.pop_front();
  return frame;
}

std::pair<FrameSender, FrameReceiver> make_frame_queue() {
  auto state = std::make_shared<FrameQueueState>();
  // The sender is counted before the receiver is handed out, so a first receive() does not mistake
  // a new queue for a finished one.
  return {FrameSender(state), FrameReceiver(state)};
}

}  // namespace ra
