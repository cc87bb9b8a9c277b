#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ra {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5 as RFC 1321 defines it; only the TURN long-term key needs it.
Md5Digest md5(std::span<const std::uint8_t> data);

}  // namespace ra
