#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ra::webrtc {

inline constexpr std::uint16_t kDefaultStunPort = 3478;

struct HostPort {
  std::string host;  // an IPv6 literal without brackets
  std::uint16_t port = kDefaultStunPort;
  bool operator==(const HostPort&) const = default;
};

// Host and port of a "stun:" URL (case-sensitive; "stuns:" is not one). Anything after
// the first "?" is dropped; the port is taken only when the text after the last ":" is a
// port number, so "stun:2001:db8::1" reads as host "2001:db8:" and port 1 and simply
// fails to resolve later. None for other URLs and for an empty host.
std::optional<HostPort> stun_host_port(std::string_view url);

}  // namespace ra::webrtc
