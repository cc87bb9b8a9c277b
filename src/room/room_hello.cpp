/*
 * Turns the switch's JSON text into a RoomHello, and a hello into a log line and the list of ICE
 * servers. Reading is lenient: a missing or mistyped member falls back to a default, and only text
 * that does not parse is a failure. The ICE servers travel through the hello as JSON text and are
 * parsed again when the list is built, where the STUN servers of the command line join them.
 */
#include "room/room_hello.hpp"

#include <boost/json.hpp>

#include "consent/names.hpp"
#include "protocol/json_read.hpp"
#include "util/text.hpp"

#ifndef AGENT_STUN_DEFAULT
#error "AGENT_STUN_DEFAULT must be set by the build"
#endif

namespace ra {
namespace json = boost::json;

const std::string_view default_stun_server = AGENT_STUN_DEFAULT;

namespace {

// Boost.JSON stores a parsed 3 as int64 and uses uint64 only above the int64 range, so both kinds
// are tested. A count of -1, 2.5 or "3" reads as 0.
std::uint64_t peer_count(const json::object& hello) {
  const json::value* v = hello.if_contains("peers");
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

// A "data" flag that is not true still falls through to the list, so {"data": false, "caps":
// ["data"]} gives true.
bool relays_data(const json::object& hello) {
  const json::value* data = hello.if_contains("data");
  if (data && data->is_bool() && data->get_bool()) return true;
  const json::value* caps = hello.if_contains("caps");
  if (!caps || !caps->is_array()) return false;
  for (const json::value& cap : caps->get_array()) {
    if (cap.is_string() && cap.get_string() == "data") return true;
  }
  return false;
}

RoomHello room_hello(const json::object& hello) {
  RoomHello h;
  h.jti = string_member(hello, "jti").value_or("");
  h.room = string_member(hello, "room").value_or("");
  h.subject = string_member(hello, "subject");
  h.role = string_member(hello, "role").value_or("guest");
  h.peers = peer_count(hello);
  if (const json::value* media = hello.if_contains("media"); media && media->is_object()) {
    h.media_mode = string_member(media->get_object(), "mode");
  }
  // Anything but an array leaves the default "[]", which later parses to no servers.
  if (const json::value* servers = hello.if_contains("ice_servers");
      servers && servers->is_array()) {
    h.ice_servers = json::serialize(*servers);
  }
  h.data = relays_data(hello);
  if (const json::value* members = hello.if_contains("members"); members && members->is_array()) {
    for (const json::value& member : members->get_array()) {
      // Only entries that are not objects are dropped. A member without a name still adds an
      // entry, because on_house_present takes an empty list to mean that nobody has joined yet.
      if (!member.is_object()) continue;
      std::vector<std::optional<std::string>> names;
      for (std::string_view key : house_name_members) {
        names.push_back(string_member(member.get_object(), key));
      }
      h.members.push_back(announced_house_name(names));
    }
  }
  return h;
}

// Takes a bare URL string, or an object whose "urls" is one string or an array of them. An entry
// that yields no URL gives nullopt, and ice_server_list leaves it out while keeping the others.
std::optional<IceServer> ice_server(const json::value& entry) {
  if (entry.is_string()) return IceServer{{std::string(entry.get_string())}, {}, {}};
  if (!entry.is_object()) return std::nullopt;
  const json::object& object = entry.get_object();
  IceServer server;
  const json::value* urls = object.if_contains("urls");
  if (urls && urls->is_string()) {
    server.urls.emplace_back(urls->get_string());
  } else if (urls && urls->is_array()) {
    for (const json::value& url : urls->get_array()) {
      if (url.is_string()) server.urls.emplace_back(url.get_string());
    }
  }
  if (server.urls.empty()) return std::nullopt;
  server.username = string_member(object, "username");
  server.credential = string_member(object, "credential");
  return server;
}

// " host:3478" becomes "stun:host:3478", while "stuns:host" keeps its own scheme.
std::string stun_url(std::string_view value) {
  std::string url(trim_space(value));
  if (!url.starts_with("stun:") && !url.starts_with("stuns:")) url = "stun:" + url;
  return url;
}

}  // namespace

Result<HelloStep> read_hello_step(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("room hello JSON: " + parsed.error());
  // Valid JSON of another shape is skipped, not failed, so the caller goes on waiting for the
  // hello.
  if (!parsed->is_object()) return HelloStep{HelloSkipped{}};
  const json::object& object = parsed->get_object();
  const json::value* type = object.if_contains("type");
  if (!type || !type->is_string()) return HelloStep{HelloSkipped{}};
  if (type->get_string() == "hello") return HelloStep{room_hello(object)};
  if (type->get_string() == "error") {
    return HelloStep{HelloRefused{string_member(object, "error").value_or("error")}};
  }
  return HelloStep{HelloSkipped{}};
}

std::string joined_line(const RoomHello& hello) {
  return "room " + hello.room + " joined as " + hello.subject.value_or("bearer") + " (jti " +
         hello.jti + ", role " + hello.role + ", peers " + std::to_string(hello.peers) +
         ", media " + hello.media_mode.value_or("unknown") + ", data " +
         (hello.data ? "true" : "false") + ")";
}

std::vector<IceServer> ice_server_list(const RoomHello& hello,
                                       const std::vector<std::string>& stun) {
  std::vector<IceServer> list;
  boost::system::error_code ec;
  // With ec given, a parse error is reported there instead of thrown, and the list then holds only
  // STUN servers.
  json::value servers = json::parse(hello.ice_servers, ec);
  if (!ec && servers.is_array()) {
    for (const json::value& entry : servers.get_array()) {
      if (auto server = ice_server(entry)) list.push_back(std::move(*server));
    }
  }
  // The built-in server is added only when the command line names none, so the list has at least
  // one entry in either case.
  if (stun.empty()) {
    list.push_back(IceServer{{std::string(default_stun_server)}, {}, {}});
  }
  for (const std::string& value : stun) list.push_back(IceServer{{stun_url(value)}, {}, {}});
  return list;
}

}  // namespace ra
