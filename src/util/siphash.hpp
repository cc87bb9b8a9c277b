#pragma once

#include <cstdint>
#include <span>

namespace ra {

// SipHash with one compression and three finalisation rounds.
std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0);

}  // namespace ra
