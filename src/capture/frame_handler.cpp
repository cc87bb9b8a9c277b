#include "capture/frame_handler.hpp"

#include <algorithm>
#include <cstring>

#include "capture/fingerprint.hpp"

namespace ra {

RawFrame make_raw_frame(const FrameView& view, std::chrono::steady_clock::time_point captured_at,
                        std::vector<std::uint8_t> storage) {
  RawFrame frame;
  frame.pixels = std::move(storage);
  frame.captured_at = captured_at;
  frame.width = view.width;
  frame.height = view.height;
  const std::size_t row = std::size_t{view.width} * 4;
  frame.pixels.resize(row * view.height);
  // Padding goes in the one copy the frame needs anyway, so no scratch buffer is involved, and
  // each stretch is hashed right after it was copied, while it is still in the cache.
  const std::size_t stretch = view.stride == row ? std::max<std::size_t>(row, 64 * 1024) : row;
  FingerprintStream print;
  std::size_t done = 0;
  for (std::uint32_t y = 0; done < frame.pixels.size(); ++y) {
    const std::size_t n = std::min(stretch, frame.pixels.size() - done);
    std::uint8_t* out = frame.pixels.data() + done;
    std::memcpy(out, view.data + (view.stride == row ? done : y * view.stride), n);
    print.update({out, n});
    done += n;
  }
  frame.fingerprint = print.finish();
  return frame;
}

std::uint64_t view_fingerprint(const FrameView& view) {
  const std::size_t row = std::size_t{view.width} * 4;
  if (view.stride == row) return frame_fingerprint({view.data, row * view.height});
  FingerprintStream print;
  for (std::uint32_t y = 0; y < view.height; ++y) print.update({view.data + y * view.stride, row});
  return print.finish();
}

void FrameHandler::operator()(const FrameView& view) {
  // With two frames waiting the new one would be dropped: copying it first would only put a
  // fourth frame (8 MB at 1920x1080) in memory beside the two and the one being encoded.
  if (paused_->load() || !frames_.has_room()) return;
  frames_.offer(make_raw_frame(view, std::chrono::steady_clock::now(), frames_.take_spare()));
}

}  // namespace ra
