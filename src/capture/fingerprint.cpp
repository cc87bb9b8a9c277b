#include "capture/fingerprint.hpp"

#include <bit>
#include <cstring>

namespace ra {

std::uint64_t frame_fingerprint(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t prime = 0x100000001b3;
  std::uint64_t h = 0xcbf29ce484222325;
  const std::size_t words = bytes.size() / 8;
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < words; ++i, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    h ^= w;
    h *= prime;
    h ^= h >> 29;
  }
  for (std::size_t i = words * 8; i < bytes.size(); ++i) {
    h ^= bytes[i];
    h *= prime;
  }
  return h;
}

}  // namespace ra
