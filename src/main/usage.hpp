/*
 * Declares the command-line help text, which has one shared definition.
 */
#pragma once

#include <string_view>

namespace ra {

extern const std::string_view usage_text;

}  // namespace ra
