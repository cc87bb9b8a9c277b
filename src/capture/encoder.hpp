#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/frame.hpp"
#include "capture/frame_queue.hpp"
#include "capture/picture_queue.hpp"
#include "util/result.hpp"

namespace ra {

using JpegEncoder = std::function<Result<std::vector<std::uint8_t>>(const RawFrame&, int quality)>;

// The encoder thread's loop: turns frames into pictures until no frame can come any more, then
// finishes the picture queue. Frames are dropped unencoded while paused or while the picture
// queue could not take the result.
void run_encoder(FrameReceiver frames, PictureQueue& pictures, const std::atomic<bool>& paused,
                 const JpegEncoder& encode, int quality);

}  // namespace ra
