#pragma once

#include <cstdint>
#include <span>

namespace ra {

// A cheap 64-bit hash that tells changed frames from unchanged ones. Its values are part of
// what viewers and tests rely on, so it must stay bit for bit as it is.
std::uint64_t frame_fingerprint(std::span<const std::uint8_t> bytes);

// The same hash fed piece by piece, so that a frame can be hashed row by row while each row is
// still in the cache from being copied.
class FingerprintStream {
 public:
  void update(std::span<const std::uint8_t> bytes);
  std::uint64_t finish() const;

 private:
  std::uint64_t h_ = 0xcbf29ce484222325;
  std::uint8_t pending_[8] = {};  // the start of a word not yet complete
  unsigned pending_size_ = 0;
};

}  // namespace ra
