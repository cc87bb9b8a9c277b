#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/frame.hpp"
#include "capture/frame_queue.hpp"

namespace ra {

// Copies a source's frame into a record of its own, dropping any row padding on the way, and
// fingerprints it. `storage` is a buffer to reuse for the pixels.
RawFrame make_raw_frame(const FrameView& view, std::chrono::steady_clock::time_point captured_at,
                        std::vector<std::uint8_t> storage = {});

// The fingerprint make_raw_frame gives the same frame, without copying it: a source that hands
// on only changed frames compares it before deciding.
std::uint64_t view_fingerprint(const FrameView& view);

// Runs on the capture thread for every frame the source delivers. It never waits: a paused
// worker ignores the frame unread, and a full queue drops it.
class FrameHandler {
 public:
  FrameHandler(std::shared_ptr<const std::atomic<bool>> paused, FrameSender frames)
      : paused_(std::move(paused)), frames_(std::move(frames)) {}

  void operator()(const FrameView& view);

 private:
  std::shared_ptr<const std::atomic<bool>> paused_;
  FrameSender frames_;
};

}  // namespace ra
