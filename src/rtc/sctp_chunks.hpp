#pragma once

// Reading the chunks of an SCTP packet (RFC 9260), as usrsctp sends and receives them.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "rtc/bytes.hpp"

namespace ra::rtc::sctp_chunks {

inline constexpr std::uint8_t kData = 0;
inline constexpr std::uint8_t kSack = 3;
inline constexpr std::uint8_t kForwardTsn = 192;
inline constexpr std::size_t kCommonHeader = 12;
inline constexpr std::size_t kDataHeader = 16;
inline constexpr std::size_t kSackHeader = 16;

// TSN order is serial (RFC 1982).
inline bool tsn_after(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

// Calls `each(type, chunk)` for every whole chunk of an SCTP packet, padding included.
template <class F>
void for_each_chunk(ByteView packet, F each) {
  for (std::size_t at = kCommonHeader; at + 4 <= packet.size();) {
    std::size_t length = read_u16(packet.data() + at + 2);
    std::size_t padded = (length + 3) & ~std::size_t{3};
    if (length < 4 || at + length > packet.size()) return;
    each(packet[at], packet.subspan(at, std::min(padded, packet.size() - at)));
    at += padded;
  }
}

}  // namespace ra::rtc::sctp_chunks
