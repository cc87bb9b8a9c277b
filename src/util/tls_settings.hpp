#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ra {

using Pin = std::array<std::uint8_t, 32>;

// How TURN relays over TLS are checked. A pin is never set together with insecure.
struct TlsSettings {
  bool insecure = false;
  std::optional<Pin> pin;
};

}  // namespace ra
