/*
 * Sorts a signalled candidate into ignored, host name, invalid or usable. The JSON shape is
 * checked first, then the address field alone, and only then is the whole candidate parsed, so a
 * host name gets its own outcome instead of a parse error.
 */
#include "webrtc/remote_candidate.hpp"

#include <vector>

#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "rtc/stack.hpp"

namespace ra::webrtc {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The connection address is the fifth field of "candidate:<foundation> <component>
// <transport> <priority> <address> ...".
std::optional<std::string_view> connection_address(std::string_view line) {
  std::size_t field = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (++field == 5) return line.substr(at, end - at);
    at = end;
  }
  return std::nullopt;
}

}  // namespace

SignalOutcome read_signal(std::string_view json_text) {
  auto value = parse_json(json_text);
  if (!value || !value->is_object()) return SignalIgnored{};
  const auto* member = value->as_object().if_contains("candidate");
  if (!member || !member->is_string() || member->as_string().empty()) return SignalIgnored{};

  // The view points into the string held by value, so value must stay alive and unchanged while
  // line is used.
  std::string_view line(member->as_string().data(), member->as_string().size());
  // A line too short to have an address is not taken for a host name; it goes on to the full parse
  // below.
  if (auto address = connection_address(line); address && !rtc::Address::parse(*address)) {
    return SignalMdns{};
  }
  auto info = read_candidate(*value);
  if (!info) return SignalInvalid{info.error()};
  auto candidate = rtc::parse_remote_candidate(info->candidate);
  if (!candidate) return SignalInvalid{candidate.error()};
  return SignalCandidate{std::move(*candidate)};
}

}  // namespace ra::webrtc
