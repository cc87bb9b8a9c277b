/*
 * Builds the full line in memory so one fwrite can send it to stderr.
 */
#include "util/log.hpp"

#include <cstdio>
#include <string>

namespace ra {

void log_line(std::string_view text) {
  std::string line = "remote-agent: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ra
