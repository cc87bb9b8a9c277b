#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "capture/frame.hpp"
#include "net/asio.hpp"

namespace ra {

// The encoder thread's pictures on their way to the session: at most two wait, the encoder
// offers without waiting, and the session awaits them on its runtime. The lock is only ever
// held for a queue operation, never across an encode.
class PictureQueue {
 public:
  explicit PictureQueue(net::asio::any_io_executor executor) : wake_(executor, 1) {}

  // Whether a picture of a frame captured at `captured_at` would be taken now; the encoder
  // asks before spending time on a picture nobody could receive.
  bool accepts(std::chrono::steady_clock::time_point captured_at) const;
  // Never waits: false when the picture was dropped.
  bool offer(EncodedPicture picture);
  // The encoder has ended: the pictures still waiting can be taken, then nothing.
  void finish();
  // The session is done with the queue: what waits is dropped and nothing more is taken.
  void shut();
  // Drops the waiting pictures and refuses those of frames captured before `instant`.
  void discard_before(std::chrono::steady_clock::time_point instant);
  std::size_t size() const;

  // The newest picture, waiting until there is one; nothing once the queue is finished and
  // empty, or shut.
  net::awaitable<std::optional<EncodedPicture>> newest();

 private:
  bool accepts_locked(std::chrono::steady_clock::time_point captured_at) const;
  void wake();

  mutable std::mutex mutex_;
  std::deque<EncodedPicture> pictures_;
  std::chrono::steady_clock::time_point not_before_{};
  bool finished_ = false;
  bool shut_ = false;
  // Carries no data: a pending signal tells a waiting session to look at the queue again.
  net::concurrent_channel<> wake_;
};

}  // namespace ra
