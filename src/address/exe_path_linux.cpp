/*
 * Reads the running executable's path from the /proc/self/exe link.
 */
#include <unistd.h>

#include <climits>

#include "address/exe_path.hpp"
#include "util/text.hpp"

namespace ra {

std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path without an error, so a completely filled buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace ra
