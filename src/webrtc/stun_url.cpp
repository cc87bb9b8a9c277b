#include "webrtc/stun_url.hpp"

namespace ra::webrtc {
namespace {

// Decimal, at most 65535, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return std::uint16_t(value);
}

std::string_view trim_brackets(std::string_view host) {
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  return host;
}

}  // namespace

std::optional<HostPort> stun_host_port(std::string_view url) {
  constexpr std::string_view scheme = "stun:";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('?'));

  HostPort out;
  std::string_view host = rest;
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    if (auto port = parse_port(rest.substr(colon + 1))) {
      host = rest.substr(0, colon);
      out.port = *port;
    }
  }
  host = trim_brackets(host);
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

}  // namespace ra::webrtc
