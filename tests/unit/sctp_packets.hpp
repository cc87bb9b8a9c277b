#pragma once

// SCTP packets built by hand, for the readers that look into usrsctp's traffic.

#include <cstdint>
#include <utility>
#include <vector>

#include "rtc/bytes.hpp"

namespace ra::rtc::testing {

inline constexpr std::uint8_t kWhole = 0x03;
inline constexpr std::uint8_t kFirstPart = 0x02;
inline constexpr std::uint8_t kUnorderedWhole = 0x07;

// A DATA chunk with a one-byte payload, padded.
inline Bytes data_chunk(std::uint32_t tsn, std::uint8_t flags = kWhole, std::uint8_t payload = 0,
                        std::uint16_t stream = 1, std::uint32_t ppid = 53) {
  Bytes c = {0, flags};
  put_u16(c, 17);
  put_u32(c, tsn);
  put_u16(c, stream);
  put_u16(c, 0);
  put_u32(c, ppid);
  c.push_back(payload);
  c.insert(c.end(), 3, 0);
  return c;
}

inline Bytes forward_tsn(std::uint32_t to) {
  Bytes c = {192, 0};
  put_u16(c, 8);
  put_u32(c, to);
  return c;
}

// A SACK with gap blocks (offsets from `cumulative`) and duplicate TSNs.
inline Bytes sack_chunk(std::uint32_t cumulative,
                        const std::vector<std::pair<std::uint16_t, std::uint16_t>>& gaps = {},
                        const std::vector<std::uint32_t>& duplicates = {}) {
  Bytes c = {3, 0};
  put_u16(c, static_cast<std::uint16_t>(16 + 4 * (gaps.size() + duplicates.size())));
  put_u32(c, cumulative);
  put_u32(c, 1 << 20);
  put_u16(c, static_cast<std::uint16_t>(gaps.size()));
  put_u16(c, static_cast<std::uint16_t>(duplicates.size()));
  for (auto [start, end] : gaps) {
    put_u16(c, start);
    put_u16(c, end);
  }
  for (std::uint32_t tsn : duplicates) put_u32(c, tsn);
  return c;
}

inline Bytes packet(const std::vector<Bytes>& chunks) {
  Bytes p(12, 0);
  for (const Bytes& c : chunks) p.insert(p.end(), c.begin(), c.end());
  return p;
}

}  // namespace ra::rtc::testing
