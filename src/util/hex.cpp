/*
 * Writes bytes as hexadecimal text, with one shared helper that emits the high digit and then the
 * low one from the table its caller picks.
 */
#include "util/hex.hpp"

namespace ra {
namespace {

void append_byte(std::string& out, std::uint8_t b, const char* digits) {
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0xF]);
}

}  // namespace

std::string hex_dump(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    // Nothing is written before the first byte, so the result has no leading or trailing space.
    if (!out.empty()) out.push_back(' ');
    append_byte(out, b, "0123456789ABCDEF");
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_byte(out, b, "0123456789abcdef");
  return out;
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_byte(out, b, "0123456789ABCDEF");
  return out;
}

}  // namespace ra
