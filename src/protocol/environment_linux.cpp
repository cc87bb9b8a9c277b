#include <cstdlib>

#include "protocol/hello.hpp"
#include "util/text.hpp"

namespace ra {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace ra
