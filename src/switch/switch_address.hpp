#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra {

// The switch address as the base of its API paths: trimmed, without trailing "/", and
// https unless it names http or https itself.
Result<std::string> switch_base(std::string_view address);

}  // namespace ra
