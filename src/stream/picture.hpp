#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ra {

// A picture frame: "DIVM", media time (64-bit float, seconds), sequence number, then the
// JPEG file; integers little-endian.
inline constexpr std::size_t picture_header_size = 16;
inline constexpr std::size_t fixed_picture_cap = 8388608;

std::vector<std::uint8_t> picture_frame(double media_time, std::uint32_t sequence,
                                        std::span<const std::uint8_t> jpeg);

// Seconds since the session's media clock started; it only grows.
class MediaClock {
 public:
  explicit MediaClock(std::chrono::steady_clock::time_point start) : start_(start) {}
  double seconds(std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The JPEG file behind --jpeg: at most 8 MiB, starting with FF D8 FF.
Result<std::vector<std::uint8_t>> read_fixed_jpeg(const std::string& path);

// The fixed picture of a room session as one frame, logged with the transport's name
// ("data channel" or "data relay").
Result<std::vector<std::uint8_t>> load_fixed_picture(const std::string& path,
                                                     const MediaClock& clock,
                                                     std::uint32_t sequence,
                                                     std::string_view transport);

// The fixed picture of a serve session (sequence 1), logged with the frame's magic.
Result<std::vector<std::uint8_t>> load_serve_picture(const std::string& path,
                                                     const MediaClock& clock);

}  // namespace ra
