/*
 * Works out the names shown to the local person: who will see the screen and which session it is.
 * Room sessions read both from the path of the room URL, with a non-blank subject replacing the
 * house; serve sessions use the relay URL's host and a fixed session text. Every name passes
 * through display_text, which cleans it, shortens it and fills in a fallback.
 */
#include "consent/names.hpp"

#include <cstddef>

#include "util/text.hpp"

namespace ra {
namespace {

constexpr std::size_t max_display_chars = 80;

// Covers C0, DEL and C1, so a line break in a name cannot add lines to the prompt.
bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes that byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: a trailing "%4" is copied unchanged, while "%41" gives
    // 4 * 16 + 1 = 65, "A".
    int hi = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
    if (lo >= 0) {
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return utf8_lossy(bytes);
}

struct RoomSegments {
  std::string house;
  std::string room;
};

std::optional<RoomSegments> room_segments(std::string_view url) {
  // Cut first, so that a marker inside the query or fragment is not taken for the path.
  url = url.substr(0, url.find_first_of("?#"));
  constexpr std::string_view marker = "/v1/rooms/";
  auto at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + marker.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view house = rest.substr(0, slash);
  std::string_view room = rest.substr(slash + 1);
  room = room.substr(0, room.find('/'));
  if (house.empty() || room.empty()) return std::nullopt;
  // Decoding comes after the split, so "%2F" inside a name becomes a slash without ending the
  // segment.
  return RoomSegments{percent_decode(house), percent_decode(room)};
}

}  // namespace

std::string display_text(std::string_view raw, std::string_view fallback) {
  std::string spaced;
  const auto decoded = decode_utf8(utf8_lossy(raw)).value();
  // A space already written absorbs the control characters after it: "a \n\tb" becomes "a b".
  for (char32_t cp : decoded) {
    if (!is_control(cp)) {
      append_utf8(spaced, cp);
    } else if (spaced.empty() || spaced.back() != ' ') {
      spaced.push_back(' ');
    }
  }
  // Trimmed before counting, so outer spaces use up none of the limit, and cut by code point, so
  // no UTF-8 sequence is split.
  auto chars = decode_utf8(trim_space(spaced)).value();
  if (chars.empty()) return std::string(fallback);
  if (chars.size() > max_display_chars) chars.resize(max_display_chars);
  std::string out;
  for (char32_t cp : chars) append_utf8(out, cp);
  return out;
}

ConsentNames room_consent_names(std::string_view room_url,
                                const std::optional<std::string>& subject) {
  auto segments = room_segments(room_url);
  std::string name = segments ? segments->house : std::string();
  if (subject) {
    std::string clean = utf8_lossy(*subject);
    // A blank subject leaves the house from the URL in place.
    if (!trim_space(clean).empty()) name = trim_space(clean);
  }
  return {display_text(name, "the house"),
          display_text(segments ? segments->room : std::string(), "a remote session")};
}

ConsentNames serve_consent_names(std::string_view relay_url) {
  auto scheme = relay_url.find("://");
  std::string_view rest =
      scheme == std::string_view::npos ? relay_url : relay_url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = rest;
  if (rest.starts_with('[')) {
    // A bracketed IPv6 host contains colons itself, so it ends at the bracket: "[::1]:8080" has it
    // at index 4, and three characters from index 1 give "::1".
    auto close = rest.find(']');
    host = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
  }
  return {display_text(host, "the viewer"), "a direct session"};
}

std::optional<std::string> announced_house_name(
    const std::vector<std::optional<std::string>>& members) {
  for (const auto& member : members) {
    // The empty fallback lets an empty result mean that this member has no showable text.
    if (member && !display_text(*member, "").empty()) return display_text(*member, "");
  }
  return std::nullopt;
}

std::string house_display_name(const std::vector<std::optional<std::string>>& members) {
  return announced_house_name(members).value_or("the person helping you");
}

}  // namespace ra
