#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ra {

// One captured frame: rows top to bottom without padding, 4 bytes per pixel in the order
// blue, green, red and a meaningless fourth byte.
struct RawFrame {
  std::vector<std::uint8_t> pixels;
  std::chrono::steady_clock::time_point captured_at;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One frame as a complete JPEG file.
struct EncodedPicture {
  std::vector<std::uint8_t> jpeg;
  std::chrono::steady_clock::time_point captured_at;
  // Creating the encoder and encoding this frame, in milliseconds.
  double encode_ms = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pixels as a screen source hands them over, valid only during the call: the same layout as
// RawFrame, except that each row may be padded to `stride` bytes.
struct FrameView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

}  // namespace ra
