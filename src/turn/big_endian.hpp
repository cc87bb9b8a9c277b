/*
 * Writes and reads 16-bit and 32-bit integers high byte first, so 0x0102 is 01 02. The readers
 * check no length: the caller must guarantee 2 or 4 readable bytes.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace ra::turn {

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, std::uint16_t(v >> 16));
  put16(out, std::uint16_t(v));
}

inline std::uint16_t get16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}

inline std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(get16(p)) << 16 | get16(p + 2);
}

}  // namespace ra::turn
