#include "rtc/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace ra::rtc {

void random_bytes(std::span<std::uint8_t> out) {
  // Failure here means the system has no entropy source; nothing sensible can continue.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::uint64_t random_u64() {
  std::uint8_t b[8];
  random_bytes(b);
  std::uint64_t v = 0;
  for (std::uint8_t x : b) v = v << 8 | x;
  return v;
}

std::string random_ice_string(std::size_t length) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> b(length);
  random_bytes(b);
  std::string out;
  for (std::uint8_t x : b) out += alphabet[x & 63];
  return out;
}

}  // namespace ra::rtc
