#pragma once

#include <cstdint>

#include "util/result.hpp"

namespace ra {

// Runs the built-in checks and prints the report; the result is the exit code (0 or 1).
Result<int> run_selftest(std::uint32_t frames, bool json);

}  // namespace ra
