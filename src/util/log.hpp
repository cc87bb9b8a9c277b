#pragma once

#include <string_view>

namespace ra {

// Writes "remote-agent: " + text + "\n" to stderr in a single write, so lines from
// several threads never interleave.
void log_line(std::string_view text);

}  // namespace ra
