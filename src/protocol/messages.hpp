#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace ra {

// What the "stats" message reports about the picture stream.
struct StreamStats {
  double fps = 0;
  double kbps = 0;
  double capture_ms = 0;
  double encode_ms = 0;
  std::uint64_t queue = 0;
  std::uint32_t seq = 0;
  bool operator==(const StreamStats&) const = default;
};

// Messages from the agent to the viewer.

// {"code":…,"message":…,"type":"error"}; code is "unsupported", "internal" or "too_large".
Json error_reply(std::string_view code, std::string_view message);
// kind "text" carries "text", kind "error" carries "error".
Json clipboard_reply(std::string_view kind, std::string_view text);
// The ping's "at" copied unchanged (null when it had none).
Json pong_reply(Json at);
Json stop_message();
// The picture's size, and the monitor it shows (0 the primary one).
Json geometry_message(std::uint32_t width, std::uint32_t height, std::uint32_t monitor = 0);
// The desktop's monitors and the one being shown, for viewers that speak "monitors".
Json monitors_message(const std::vector<MonitorInfo>& monitors, std::uint32_t current);
// The answer to a "monitor" request naming a monitor that does not exist.
Json monitor_refused_message(std::int64_t index);
// Whether the local person lets the viewer's input through, for viewers that speak "control".
Json control_message(bool allowed);
Json stats_message(const StreamStats& stats);
// {"type":"consent","state":"pending"}, in this order.
Json consent_pending_message();

// Reading what the viewer sends.

// The text "type" of an object; nothing for anything else (such messages are ignored).
std::optional<std::string> message_type(const boost::json::value& message);
// The "seq" of an "ack": a non-negative integer, low 32 bits; nothing means ignore it.
std::optional<std::uint32_t> ack_seq(const boost::json::value& message);
// The "index" of a "monitor" request when it is an integer; nothing means ignore it.
std::optional<std::int64_t> monitor_index(const boost::json::value& message);
// The "at" of a "ping", null when absent.
Json ping_at(const boost::json::value& message);
// The "message" of a viewer "error", or "viewer error" when absent or not text.
std::string viewer_error_text(const boost::json::value& message);

// ICE candidates of the room signalling.
Result<CandidateInfo> read_candidate(const boost::json::value& value);
Json candidate_json(const CandidateInfo& candidate);

}  // namespace ra
