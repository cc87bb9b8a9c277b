#pragma once

#include <cstdint>
#include <span>

namespace ra {

// A cheap 64-bit hash that tells changed frames from unchanged ones. Its values are part of
// what viewers and tests rely on, so it must stay bit for bit as it is.
std::uint64_t frame_fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace ra
