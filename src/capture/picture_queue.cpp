#include "capture/picture_queue.hpp"

#include "capture/frame_queue.hpp"

namespace ra {

bool PictureQueue::accepts_locked(std::chrono::steady_clock::time_point captured_at) const {
  return !finished_ && !shut_ && pictures_.size() < queue_capacity && captured_at >= not_before_;
}

bool PictureQueue::accepts(std::chrono::steady_clock::time_point captured_at) const {
  std::lock_guard lock(mutex_);
  return accepts_locked(captured_at);
}

bool PictureQueue::offer(EncodedPicture picture) {
  {
    std::lock_guard lock(mutex_);
    if (!accepts_locked(picture.captured_at)) return false;
    pictures_.push_back(std::move(picture));
  }
  wake();
  return true;
}

void PictureQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake();
}

void PictureQueue::shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    pictures_.clear();
  }
  wake();
}

void PictureQueue::discard_before(std::chrono::steady_clock::time_point instant) {
  std::lock_guard lock(mutex_);
  not_before_ = instant;
  pictures_.clear();
}

std::size_t PictureQueue::size() const {
  std::lock_guard lock(mutex_);
  return pictures_.size();
}

void PictureQueue::wake() {
  // A signal already pending wakes the session just as well, so a full channel is fine.
  wake_.try_send(net::error_code{});
}

net::awaitable<std::optional<EncodedPicture>> PictureQueue::newest() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (shut_) co_return std::nullopt;
      if (!pictures_.empty()) {
        EncodedPicture newest = std::move(pictures_.back());
        pictures_.clear();
        co_return newest;
      }
      if (finished_) co_return std::nullopt;
    }
    // An error means this wait was cancelled, as when it loses a race against a deadline.
    auto [error] = co_await wake_.async_receive(net::use_tuple);
    if (error) co_return std::nullopt;
  }
}

}  // namespace ra
