#pragma once

#include <cstdint>

#include "rtc/bytes.hpp"

namespace ra::rtc {

struct SctpMessage {
  std::uint16_t stream;
  std::uint32_t ppid;
  Bytes bytes;
};

}  // namespace ra::rtc
