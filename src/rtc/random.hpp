#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ra::rtc {

void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();
// `length` characters from the ICE character set (letters, digits, '+', '/').
std::string random_ice_string(std::size_t length);

}  // namespace ra::rtc
