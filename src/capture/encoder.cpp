/*
 * Moves frames from the frame queue to the picture queue: each one is received, checked, encoded
 * and offered, and its pixel buffer goes back for reuse whether it was skipped, failed or encoded.
 * A failed encode is logged and costs only that frame.
 */
#include "capture/encoder.hpp"

#include <chrono>

#include "util/log.hpp"

namespace ra {

void run_encoder(FrameReceiver frames, PictureQueue& pictures, const std::atomic<bool>& paused,
                 const JpegEncoder& encode, int quality) {
  while (std::optional<RawFrame> frame = frames.receive()) {
    // Checked before encoding, so no time goes into a picture that would be dropped.
    if (paused.load() || !pictures.accepts(frame->captured_at)) {
      frames.recycle(std::move(frame->pixels));
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    Result<std::vector<std::uint8_t>> jpeg = encode(*frame, quality);
    // Returned before the result is looked at, so a failure gives its buffer back too. Only the
    // frame's other fields may be read from here on.
    frames.recycle(std::move(frame->pixels));
    if (!jpeg) {
      log_line("jpeg encode: " + jpeg.error());
      continue;
    }
    EncodedPicture picture;
    picture.jpeg = std::move(*jpeg);
    picture.encode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    picture.captured_at = frame->captured_at;
    picture.fingerprint = frame->fingerprint;
    picture.width = frame->width;
    picture.height = frame->height;
    pictures.offer(std::move(picture));
  }
  pictures.finish();
}

}  // namespace ra
