/*
 * Turns what a launch supplies into checked values: a token cut out of the executable's file name,
 * a room socket URL built from a base address, and a 32-byte pin read from hexadecimal text.
 * room_url sends what it builds through check_room_url before returning it, while with_grant only
 * appends the pass and checks nothing itself. No state is kept between calls; bad input comes back
 * as an empty optional or a failure with a message.
 */
#include "address/address.hpp"

#include "address/exe_path.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

constexpr std::string_view token_prefix = "veskos-remote-agent-";
constexpr std::string_view token_suffix = ".exe";

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Gives -1 for anything that is not a hex digit; parse_pin tests for that before it keeps a
// character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> token_from_name(std::string_view file_name) {
  std::string name = utf8_lossy(file_name);
  std::string lower = ascii_lower(name);
  // The length test also keeps the subtraction below from wrapping: the prefix has 20 characters
  // and the suffix 4, so a name shorter than 24 is refused. The match uses the lowered copy, but
  // the token is cut from `name` and keeps its case.
  if (lower.size() < token_prefix.size() + token_suffix.size() ||
      !lower.starts_with(token_prefix) || !lower.ends_with(token_suffix)) {
    return std::nullopt;
  }
  std::string_view middle = std::string_view(name).substr(
      token_prefix.size(), name.size() - token_prefix.size() - token_suffix.size());
  std::string_view token = trim_space(middle);
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    // One bad character refuses the whole name. A middle part of "abc (1)", as a repeated download
    // may leave it, fails at the inner space.
    if (!is_token_char(c)) return std::nullopt;
  }
  return std::string(token);
}

std::optional<std::string> token_from_file_name() {
  auto path = executable_path();
  if (!path) return std::nullopt;
  std::size_t slash = path->find_last_of(path_separators);
  return token_from_name(slash == std::string::npos ? *path : path->substr(slash + 1));
}

Result<std::string> room_url(std::string_view base, const std::optional<std::string>& handle,
                             const std::optional<std::string>& room_name) {
  std::string text(base);
  // The scheme is matched in lower case only. Any other start is left as it is, for check_room_url
  // to judge.
  if (text.starts_with("https://")) {
    text = "wss://" + text.substr(8);
  } else if (text.starts_with("http://")) {
    text = "ws://" + text.substr(7);
  }
  if (auto q = text.find('?'); q != std::string::npos) text.resize(q);
  while (!text.empty() && text.back() == '/') text.pop_back();

  std::string url;
  // A base that already names a room wins, and the handle and room name are then ignored.
  if (text.find("/v1/rooms/") != std::string::npos) {
    url = text.ends_with("/ws") ? text : text + "/ws";
  } else if (handle && !handle->empty() && room_name && !room_name->empty()) {
    url = text + "/v1/rooms/" + percent_encode(*handle) + "/" + percent_encode(*room_name) + "/ws";
  } else {
    return fail(
        "--room <origin> needs --handle <h> and --room-name <r> (or give the full "
        "/v1/rooms/<h>/<r>/ws URL)");
  }
  if (auto st = check_room_url(url); !st) return st.failure();
  return url;
}

Status check_room_url(std::string_view url) {
  if (url.starts_with("wss://")) return {};
  if (!url.starts_with("ws://")) return fail("url must start with ws:// or wss://");
  std::string_view rest = url.substr(5);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host;
  if (authority.starts_with("[")) {
    host = authority.substr(1, authority.find(']') == std::string_view::npos
                                   ? std::string_view::npos
                                   : authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.rfind(':'));
  }
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return {};
  return fail("wss:// is required beyond loopback");
}

std::string with_grant(std::string_view url, std::string_view pass) {
  std::string out(url);
  // A grant already in the URL stays, and `pass` is then not used.
  if (out.find("grant=") != std::string::npos) return out;
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += "grant=" + percent_encode(pass);
  return out;
}

Result<Pin> parse_pin(std::string_view text) {
  std::string digits;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\t' || c == ' ' || c == '-' || c == ':') {
      ++i;
      continue;
    }
    if (hex_value(c) < 0) {
      // Show the whole character, not one byte of it.
      std::string_view rest = text.substr(i);
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte letter gives a length
      // of 2.
      std::size_t len = 1;
      while (len < rest.size() && (static_cast<unsigned char>(rest[len]) & 0xC0) == 0x80) ++len;
      return fail("not a hex digit: '" + std::string(rest.substr(0, len)) + "'");
    }
    digits.push_back(c);
    ++i;
  }
  // Separators are already gone from the count. Exactly 64 digits keep the index 2 * k + 1 within
  // range, at most 63.
  if (digits.size() != 64) {
    return fail("needs 32 bytes (64 hex digits), got " + std::to_string(digits.size()));
  }
  Pin pin{};
  for (std::size_t k = 0; k < pin.size(); ++k) {
    // The high digit comes first: "a5" gives 10 * 16 + 5 = 165.
    pin[k] = static_cast<std::uint8_t>(hex_value(digits[2 * k]) * 16 + hex_value(digits[2 * k + 1]));
  }
  return pin;
}

}  // namespace ra
