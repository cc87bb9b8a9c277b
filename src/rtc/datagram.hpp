#pragma once

#include "rtc/bytes.hpp"
#include "rtc/result.hpp"

namespace ra::rtc {

enum class DatagramKind { stun, dtls, rtp, rtcp };

// Demultiplexes by the first byte (RFC 7983).
Result<DatagramKind> classify_datagram(ByteView bytes);

}  // namespace ra::rtc
