#include "capture/frame_handler.hpp"

#include <cstring>

#include "capture/fingerprint.hpp"

namespace ra {

RawFrame make_raw_frame(const FrameView& view, std::chrono::steady_clock::time_point captured_at) {
  RawFrame frame;
  frame.captured_at = captured_at;
  frame.width = view.width;
  frame.height = view.height;
  const std::size_t row = std::size_t{view.width} * 4;
  // Copied straight into the frame's own buffer: the padding goes in the one copy the frame
  // needs anyway, so no scratch buffer is involved.
  frame.pixels.resize(row * view.height);
  if (view.stride == row) {
    if (!frame.pixels.empty()) std::memcpy(frame.pixels.data(), view.data, frame.pixels.size());
  } else {
    for (std::uint32_t y = 0; y < view.height; ++y) {
      std::memcpy(frame.pixels.data() + y * row, view.data + y * view.stride, row);
    }
  }
  frame.fingerprint = frame_fingerprint(frame.pixels);
  return frame;
}

void FrameHandler::operator()(const FrameView& view) {
  if (paused_->load()) return;
  frames_.offer(make_raw_frame(view, std::chrono::steady_clock::now()));
}

}  // namespace ra
