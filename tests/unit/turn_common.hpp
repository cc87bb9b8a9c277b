#pragma once

// Small helpers the turn tests share.

#include <string_view>

#include "turn/stun.hpp"

namespace ra::turn {

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace ra::turn
