#pragma once

#include <optional>
#include <string>

#include "util/result.hpp"

namespace ra {

// A session ends with a stop reason (success) or a failure; a step of it says whether the
// session goes on.
struct Stop {
  std::string reason;
};
using Outcome = Result<std::optional<Stop>>;
inline Outcome go_on() {
  return std::optional<Stop>();
}
inline Outcome stop_with(std::string reason) {
  return std::optional<Stop>(Stop{std::move(reason)});
}

}  // namespace ra
