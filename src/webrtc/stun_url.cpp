/*
 * Splits a STUN URL into host and port at its last colon, without resolving anything.
 */
#include "webrtc/stun_url.hpp"

#include "turn/url.hpp"

namespace ra::webrtc {
namespace {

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
    if (auto port = turn::parse_port(rest.substr(colon + 1))) {
      host = rest.substr(0, colon);
      out.port = *port;
    }
  }
  // Brackets go after the port is split off: "[::1]:5000" gives "::1" and 5000, while in "[::1]"
  // the last colon is followed by "1]", which is no port, so the default stays.
  host = trim_brackets(host);
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

}  // namespace ra::webrtc
