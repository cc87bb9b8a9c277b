/*
 * Turns relay URL text into host, port and transport. parse_turn_url strips the scheme, hands the
 * part before the question mark to split_authority and then lets the query adjust the transport. A
 * missing port takes the scheme's default, while an empty host or an unsupported transport value
 * rejects the URL.
 */
#include "turn/url.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace ra::turn {

// Decimal, at most 65535, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
    // Checking after each digit keeps value at or below 655359, so a long digit string can't
    // overflow it.
    if (value > 65535) return std::nullopt;
  }
  return std::uint16_t(value);
}

namespace {

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;
};

Authority split_authority(std::string_view authority) {
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close != std::string_view::npos) {
      Authority out{std::string(authority.substr(1, close - 1)), std::nullopt};
      auto rest = authority.substr(close + 1);
      // Without a parsable port here, out.port stays empty and the caller's default applies.
      if (rest.starts_with(':')) out.port = parse_port(rest.substr(1));
      return out;
    }
  }
  // Two or more colons without brackets are treated as a bare IPv6 literal, so its last group is
  // not taken for a port.
  if (std::count(authority.begin(), authority.end(), ':') <= 1) {
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      // When the text after the colon is no port, the whole authority becomes the host.
      if (auto port = parse_port(authority.substr(colon + 1))) {
        return {std::string(authority.substr(0, colon)), port};
      }
    }
  }
  return {std::string(authority), std::nullopt};
}

}  // namespace

std::string_view to_string(RelayTransport transport) {
  switch (transport) {
    case RelayTransport::Udp:
      return "udp";
    case RelayTransport::Tcp:
      return "tcp";
    case RelayTransport::Tls:
      break;
  }
  return "tls";
}

bool is_turn_url(std::string_view text) {
  return text.starts_with("turn:") || text.starts_with("turns:");
}

std::optional<TurnUrl> parse_turn_url(std::string_view text) {
  bool secure;
  if (text.starts_with("turns:")) {
    secure = true;
    text.remove_prefix(6);
  } else if (text.starts_with("turn:")) {
    secure = false;
    text.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  while (text.starts_with("//")) text.remove_prefix(2);

  auto question = text.find('?');
  auto authority = split_authority(text.substr(0, question));
  if (authority.host.empty()) return std::nullopt;

  // "turn:host?transport=tcp" starts here as host, 3478, Udp, and the query turns Udp into Tcp.
  TurnUrl url{authority.host, authority.port.value_or(secure ? 5349 : 3478),
              secure ? RelayTransport::Tls : RelayTransport::Udp};
  if (question == std::string_view::npos) return url;

  std::string_view query = text.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto equals = pair.find('=');
    // Keys other than transport are skipped; if a plain turn URL names transport twice, the last
    // one wins.
    if (equals != std::string_view::npos && ascii_lower(pair.substr(0, equals)) == "transport") {
      std::string value = ascii_lower(trim_ascii_space(pair.substr(equals + 1)));
      if (secure) {
        // TLS runs over TCP here, so tcp is accepted and leaves the transport at Tls.
        if (value != "tcp") return std::nullopt;
      } else if (value == "udp") {
        url.transport = RelayTransport::Udp;
      } else if (value == "tcp") {
        url.transport = RelayTransport::Tcp;
      } else {
        return std::nullopt;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return url;
}

}  // namespace ra::turn
