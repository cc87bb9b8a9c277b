#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "rtc/bytes.hpp"
#include "rtc/result.hpp"

namespace ra::rtc {

// Data channel establishment messages (RFC 8832), carried with this PPID.
inline constexpr std::uint32_t kPpidDcep = 50;
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidStringPartial = 52;
inline constexpr std::uint32_t kPpidBinaryPartial = 54;
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr std::uint32_t kPpidStringEmpty = 56;
inline constexpr std::uint32_t kPpidBinaryEmpty = 57;

struct DcepOpen {
  // 0x00 reliable, 0x01 limited retransmits, 0x02 limited lifetime; +0x80 unordered.
  std::uint8_t channel_type = 0;
  std::uint16_t priority = 0;
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;

  bool ordered() const { return (channel_type & 0x80) == 0; }
  bool reliable() const { return (channel_type & 0x7f) == 0; }
};

struct DcepAck {};

// An OPEN or an ACK.
Result<std::variant<DcepOpen, DcepAck>> parse_dcep(ByteView bytes);
Bytes write_dcep_open(const DcepOpen& open);
Bytes write_dcep_ack();

}  // namespace ra::rtc
