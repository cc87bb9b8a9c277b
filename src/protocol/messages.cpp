/*
 * Builds the JSON messages the agent sends to the viewer and picks single members out of what the
 * viewer sends back. The builders keep no state: they return a Json value, and sending it is the
 * caller's work. The readers take an already parsed value and test its type before touching it, so
 * a message of the wrong shape ends in an empty result or a default. Only read_candidate reports
 * an error text, because it reads through RecordReader.
 */
#include "protocol/messages.hpp"

#include <algorithm>
#include <cstdint>

#include "protocol/hello.hpp"
#include "protocol/json_read.hpp"

namespace ra {

Json error_reply(std::string_view code, std::string_view message) {
  return Json::object({{"type", "error"}, {"code", code}, {"message", message}});
}

Json clipboard_reply(std::string_view kind, std::string_view text) {
  // The kind doubles as the key of the text: kind "error" with text "no access" gives
  // "kind":"error" and "error":"no access".
  return Json::object({{"type", "clipboard"}, {"kind", kind}, {std::string(kind), text}});
}

Json pong_reply(Json at) {
  return Json::object({{"type", "pong"}, {"at", std::move(at)}});
}

Json stop_message() {
  return Json::object({{"type", "stop"}});
}

Json geometry_message(std::uint32_t width, std::uint32_t height, std::uint32_t monitor) {
  Screen screen;
  screen.w = width;
  screen.h = height;
  screen.monitor = monitor;
  // Only size and monitor are set, so scale and dpi reach screen_json at their defaults, 1.0 and
  // 96.
  return Json::object({{"type", "geometry"}, {"screen", screen_json(screen)}});
}

Json monitors_message(const std::vector<MonitorInfo>& monitors, std::uint32_t current) {
  Json list = Json::array();
  for (const MonitorInfo& m : monitors) {
    Json entry = Json::object({{"index", m.index},
                               {"x", m.x},
                               {"y", m.y},
                               {"w", m.width},
                               {"h", m.height},
                               {"primary", m.primary}});
    // A monitor without a name gets no "name" key at all, not a null one.
    if (m.name) entry.set("name", *m.name);
    list.push(std::move(entry));
  }
  return Json::object({{"type", "monitors"}, {"current", current}, {"list", std::move(list)}});
}

Json monitor_refused_message(std::int64_t index) {
  return Json::object({{"type", "monitor-refused"}, {"index", index}});
}

Json control_message(bool allowed) {
  return Json::object({{"type", "control"}, {"allowed", allowed}});
}

Json stats_message(const StreamStats& stats) {
  return Json::object({{"type", "stats"},
                       {"fps", stats.fps},
                       {"kbps", stats.kbps},
                       {"capture_ms", stats.capture_ms},
                       {"encode_ms", stats.encode_ms},
                       {"queue", stats.queue},
                       {"seq", stats.seq}});
}

Json consent_pending_message() {
  // Json::record instead of Json::object, because the header promises "type" before "state".
  return Json::record({{"type", "consent"}, {"state", "pending"}});
}

std::optional<std::string> message_type(const boost::json::value& message) {
  const auto* object = message.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* type = object->if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string(type->get_string());
}

std::optional<std::uint32_t> ack_seq(const boost::json::value& message) {
  const auto* object = message.if_object();
  // A message that is no object and an object without the key both end as a null pointer, so one
  // check covers them.
  const auto* seq = object ? object->if_contains("seq") : nullptr;
  if (seq == nullptr) return std::nullopt;
  if (seq->is_uint64()) return static_cast<std::uint32_t>(seq->get_uint64());
  // A negative number or a float such as 5.0 is turned away; 4294967297 passes and the cast leaves
  // 1.
  if (seq->is_int64() && seq->get_int64() >= 0) {
    return static_cast<std::uint32_t>(seq->get_int64());
  }
  return std::nullopt;
}

std::optional<std::int64_t> monitor_index(const boost::json::value& message) {
  const auto* object = message.if_object();
  const auto* index = object ? object->if_contains("index") : nullptr;
  if (index == nullptr) return std::nullopt;
  // Negative numbers are returned too; whether such a monitor exists is for the caller to decide.
  if (index->is_int64()) return index->get_int64();
  // 18446744073709551615 becomes 9223372036854775807 here; a bare cast would turn it into -1.
  if (index->is_uint64()) {
    // Past any monitor there is, and still refused with the number as it came.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(index->get_uint64(), INT64_MAX));
  }
  return std::nullopt;
}

Json ping_at(const boost::json::value& message) {
  const auto* object = message.if_object();
  const auto* at = object ? object->if_contains("at") : nullptr;
  return at ? json_from_value(*at) : Json();
}

std::string viewer_error_text(const boost::json::value& message) {
  const auto* object = message.if_object();
  const auto* text = object ? object->if_contains("message") : nullptr;
  if (text == nullptr || !text->is_string()) return "viewer error";
  return std::string(text->get_string());
}

Result<CandidateInfo> read_candidate(const boost::json::value& value) {
  RecordReader reader(value);
  CandidateInfo info;
  info.candidate = reader.text("candidate");
  info.username_fragment = reader.optional_text("usernameFragment");
  // One check is enough: the reader keeps its first failure and hands out defaults after it, so a
  // half-filled info is never returned.
  if (!reader.ok()) return fail(reader.error());
  return info;
}

Json candidate_json(const CandidateInfo& candidate) {
  Json fragment = candidate.username_fragment ? Json(*candidate.username_fragment) : Json();
  // Index 0 and the null "sdpMid" are fixed, since CandidateInfo has no place for them; a missing
  // fragment is written as null, not left out.
  return Json::object({{"candidate", candidate.candidate},
                       {"sdpMLineIndex", 0},
                       {"sdpMid", nullptr},
                       {"usernameFragment", std::move(fragment)}});
}

}  // namespace ra
