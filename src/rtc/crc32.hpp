#pragma once

#include <cstdint>

#include "rtc/bytes.hpp"

namespace ra::rtc {

// CRC-32 (ISO-HDLC), as STUN's FINGERPRINT uses it.
std::uint32_t crc32(ByteView bytes);

}  // namespace ra::rtc
