#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ra::turn {

enum class RelayTransport { Udp, Tcp, Tls };

// "udp", "tcp" or "tls".
std::string_view to_string(RelayTransport transport);

struct TurnUrl {
  std::string host;  // an IPv6 literal without brackets
  std::uint16_t port;
  RelayTransport transport;

  bool operator==(const TurnUrl&) const = default;
};

// A port number: decimal, at most 65535, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);

// True for text beginning "turn:" or "turns:".
bool is_turn_url(std::string_view text);

// None when the text is not a usable relay URL.
std::optional<TurnUrl> parse_turn_url(std::string_view text);

}  // namespace ra::turn
