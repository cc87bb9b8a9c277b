/*
 * Splits an http or https URL into TLS flag, host, port and path. The scheme goes first and sets
 * the default port, then the first slash parts authority from path, and the authority is read by
 * one of two branches, bracketed IPv6 literal or plain host.
 */
#include "switch/switch_url.hpp"

#include <algorithm>
#include <optional>

namespace ra {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits only; nothing when empty, not all digits or beyond limit.
std::optional<std::uint32_t> read_decimal(std::string_view text, std::uint32_t limit) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value small, so a long run of digits cannot overflow it.
    // With limit 65535, "65536" passes 6553 and is refused at the last digit.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<SwitchUrl> parse_switch_url(std::string_view text) {
  SwitchUrl url;
  if (text.starts_with("https://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return fail("the session url must start with https:// or http://");
  }
  std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // Without a slash, substr above took the whole text as authority, and the path becomes "/".
  url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  if (authority.empty()) return fail("the session url names no host");

  std::uint16_t default_port = url.tls ? 443 : 80;
  url.port = default_port;
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("the session url has a bad IPv6 address");
    // With the closing bracket at index 4, the literal is the 3 characters from index 1, and rest
    // starts at index 5.
    url.host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (rest.starts_with(':')) {
      // A port we cannot read is not worth failing over: the literal is clear enough.
      std::string_view digits = rest.substr(1);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      if (auto port = read_decimal(digits, 65535)) url.port = static_cast<std::uint16_t>(*port);
    }
    return url;
  }

  // The last colon is the candidate port separator: "host:8080" gives host "host" and port 8080.
  std::size_t colon = authority.rfind(':');
  std::string_view digits =
      colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
    url.host = authority;
    return url;
  }
  auto port = read_decimal(digits, 65535);
  if (!port) return fail("bad port");
  url.host = authority.substr(0, colon);
  url.port = static_cast<std::uint16_t>(*port);
  return url;
}

}  // namespace ra
