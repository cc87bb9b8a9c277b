/*
 * Hashes bytes as 8-byte words by xor and multiply, then takes the up to seven left over one at a
 * time. update() carries an incomplete word over to the next call, so the result does not depend
 * on how the bytes were split; finish() changes nothing.
 */
#include "capture/fingerprint.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ra {

namespace {

constexpr std::uint64_t prime = 0x100000001b3;

inline std::uint64_t mix_word(std::uint64_t h, const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // Words count as little-endian, so the hash is the same on every byte order.
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  h ^= w;
  h *= prime;
  return h ^ (h >> 29);
}

}  // namespace

void FingerprintStream::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // an empty span may have no data pointer at all
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // Completes the carried word first. With 5 bytes pending and 10 new ones, 3 fill the word and
  // the other 7 become pending.
  if (pending_size_ > 0) {
    const std::size_t take = std::min<std::size_t>(8 - pending_size_, left);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += static_cast<unsigned>(take);
    p += take;
    left -= take;
    if (pending_size_ < 8) return;
    h_ = mix_word(h_, pending_);
    pending_size_ = 0;
  }
  std::uint64_t h = h_;
  for (; left >= 8; p += 8, left -= 8) h = mix_word(h, p);
  h_ = h;
  std::memcpy(pending_, p, left);
  pending_size_ = static_cast<unsigned>(left);
}

std::uint64_t FingerprintStream::finish() const {
  std::uint64_t h = h_;
  for (unsigned i = 0; i < pending_size_; ++i) {
    h ^= pending_[i];
    h *= prime;
  }
  return h;
}

std::uint64_t frame_fingerprint(std::span<const std::uint8_t> bytes) {
  FingerprintStream stream;
  stream.update(bytes);
  return stream.finish();
}

}  // namespace ra
