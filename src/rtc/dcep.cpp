/*
 * Encodes and decodes the two DCEP messages that open a data channel, OPEN and ACK. An OPEN is a
 * 12-byte header followed by label and protocol text, with both lengths in the header.
 */
#include "rtc/dcep.hpp"

namespace ra::rtc {
namespace {

constexpr std::uint8_t kOpen = 0x03;
constexpr std::uint8_t kAck = 0x02;

}  // namespace

Result<std::variant<DcepOpen, DcepAck>> parse_dcep(ByteView bytes) {
  if (bytes.empty()) return fail("empty DCEP message");
  // An ACK is recognised by its first byte alone; further bytes are ignored.
  if (bytes[0] == kAck) return std::variant<DcepOpen, DcepAck>(DcepAck{});
  if (bytes[0] != kOpen) return fail("unknown DCEP message type " + std::to_string(bytes[0]));
  // This must come before the fixed-offset reads below, which do no bounds checks.
  if (bytes.size() < 12) return fail("short DCEP OPEN");
  DcepOpen open;
  open.channel_type = bytes[1];
  switch (open.channel_type & 0x7f) {
    case 0x00:
    case 0x01:
    case 0x02:
      break;
    default:
      return fail("unknown DCEP channel type " + std::to_string(open.channel_type));
  }
  open.priority = read_u16(&bytes[2]);
  open.reliability = read_u32(&bytes[4]);
  std::size_t label = read_u16(&bytes[8]);
  std::size_t protocol = read_u16(&bytes[10]);
  // The size must match exactly: a 4-byte label with no protocol needs 16 bytes, and trailing
  // bytes are refused. This also keeps the two copies below in range.
  if (bytes.size() != 12 + label + protocol) return fail("DCEP OPEN lengths do not add up");
  open.label.assign(bytes.begin() + 12, bytes.begin() + 12 + static_cast<std::ptrdiff_t>(label));
  open.protocol.assign(bytes.begin() + 12 + static_cast<std::ptrdiff_t>(label), bytes.end());
  return std::variant<DcepOpen, DcepAck>(std::move(open));
}

Bytes write_dcep_open(const DcepOpen& open) {
  Bytes out{kOpen, open.channel_type};
  put_u16(out, open.priority);
  put_u32(out, open.reliability);
  put_u16(out, static_cast<std::uint16_t>(open.label.size()));
  put_u16(out, static_cast<std::uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

Bytes write_dcep_ack() {
  return {kAck};
}

}  // namespace ra::rtc
