#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ra {

// Upper-case byte pairs separated by single spaces: "44 49 56 4D".
std::string hex_dump(std::span<const std::uint8_t> bytes);

// Lower-case digits without separators: "e9df5834".
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Upper-case digits without separators: "E9DF5834".
std::string hex_upper(std::span<const std::uint8_t> bytes);

}  // namespace ra
