/*
 * Sorts a datagram by its first one or two bytes and does not check the rest.
 */
#include "rtc/datagram.hpp"

namespace ra::rtc {

Result<DatagramKind> classify_datagram(ByteView bytes) {
  if (bytes.empty()) return fail("empty datagram");
  std::uint8_t b = bytes[0];
  if (b <= 3) return DatagramKind::stun;
  if (b >= 20 && b <= 63) return DatagramKind::dtls;
  if (b >= 128 && b <= 191) {
    // RTP and RTCP share the first-byte range, so the second byte decides; a one-byte datagram
    // counts as RTP.
    if (bytes.size() >= 2 && bytes[1] >= 192 && bytes[1] <= 223) return DatagramKind::rtcp;
    return DatagramKind::rtp;
  }
  return fail("unknown datagram type (first byte " + std::to_string(b) + ")");
}

}  // namespace ra::rtc
