#pragma once

#include <string>
#include <string_view>

namespace ra {

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case digits).
std::string percent_encode(std::string_view bytes);

}  // namespace ra
