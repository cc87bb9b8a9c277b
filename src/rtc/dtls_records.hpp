#pragma once

// The DTLS record layer (RFC 6347, 4.1), as read before OpenSSL sees a datagram.

#include <cstddef>
#include <cstdint>

namespace ra::rtc::dtls_records {

inline constexpr std::uint8_t kChangeCipherSpec = 20;
inline constexpr std::uint8_t kHandshake = 22;
inline constexpr std::size_t kRecordHeader = 13;

}  // namespace ra::rtc::dtls_records
