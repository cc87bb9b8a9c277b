/*
 * Translates between the JSON text of the room socket and the session's own types, in both
 * directions. Reading fills the same fields whatever the type is, so a caller looks at the type
 * before it relies on a field. Reading reports no error, because text it cannot use comes back as
 * a message of type Other. Nothing is kept between calls.
 */
#include "room/room_message.hpp"

#include <boost/json.hpp>

#include "consent/names.hpp"
#include "protocol/json_read.hpp"

namespace ra {
namespace json = boost::json;
namespace {

// The match is exact, and a type not listed becomes Other, which the session passes over without
// ending.
RoomMessage::Type type_of(std::string_view type) {
  using T = RoomMessage::Type;
  if (type == "hello") return T::Hello;
  if (type == "offer") return T::Offer;
  if (type == "answer") return T::Answer;
  if (type == "ice") return T::Ice;
  if (type == "bye") return T::Bye;
  if (type == "join") return T::Join;
  if (type == "leave") return T::Leave;
  if (type == "data") return T::Data;
  if (type == "error") return T::Error;
  return T::Other;
}

}  // namespace

RoomMessage read_room_message(std::string_view text) {
  RoomMessage m;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return m;
  const json::object& object = parsed->get_object();
  auto type = string_member(object, "type");
  if (!type) return m;
  m.type = type_of(*type);
  m.from_jti = string_member(object, "from_jti");
  m.subject = string_member(object, "subject").value_or("?");
  std::vector<std::optional<std::string>> names;
  for (std::string_view member : house_name_members) names.push_back(string_member(object, member));
  m.house_name = announced_house_name(names);
  // An empty "sdp" stays unset, so on_offer turns it away with the same test as a missing one.
  if (auto sdp = string_member(object, "sdp"); sdp && !sdp->empty()) m.sdp = std::move(sdp);
  if (const json::value* candidate = object.if_contains("candidate")) {
    m.candidate = json::serialize(*candidate);
  }
  m.error = string_member(object, "error").value_or("error");
  m.sender = m.from_jti ? m.from_jti : string_member(object, "from");
  // Only an absent "encoding" means "text". One that is present but not a string becomes empty, so
  // it is not taken for the default.
  if (const json::value* encoding = object.if_contains("encoding")) {
    m.encoding = encoding->is_string() ? std::string(encoding->get_string()) : std::string();
  } else {
    m.encoding = "text";
  }
  m.payload = string_member(object, "payload");
  return m;
}

std::string answer_message(std::string_view to, std::string_view sdp) {
  return Json::object({{"sdp", sdp}, {"to", to}, {"type", "answer"}}).dump();
}

std::string ice_message(std::string_view to, const Json& candidate) {
  return Json::object({{"candidate", candidate}, {"to", to}, {"type", "ice"}}).dump();
}

std::string bye_message() {
  return Json::object({{"type", "bye"}}).dump();
}

std::string data_frame(std::string_view encoding, std::string_view payload,
                       const std::optional<std::string>& to) {
  // The optional "to" is added afterwards, so a frame without a known viewer leaves the member out
  // instead of sending null.
  Json frame = Json::object({{"encoding", encoding}, {"payload", payload}, {"type", "data"}});
  if (to) frame.set("to", *to);
  return frame.dump();
}

}  // namespace ra
