#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "webrtc/peer_link.hpp"

namespace ra {

// The switch's first word in a room: who we are there and what the room offers.
struct RoomHello {
  std::string jti;
  std::string room;
  std::optional<std::string> subject;
  std::string role = "guest";
  std::uint64_t peers = 0;
  std::optional<std::string> media_mode;
  std::string ice_servers = "[]";  // the "ice_servers" array as JSON text
  bool data = false;               // the room relays data frames
  // The members already in the room, each with the display name it announced, if any: a help
  // session's House may have joined before the agent, and no "join" will tell of it then.
  std::vector<std::optional<std::string>> members;
};

// What one message read before the hello means.
struct HelloSkipped {};
struct HelloRefused {
  std::string text;
};
using HelloStep = std::variant<HelloSkipped, RoomHello, HelloRefused>;

// Reads one text message of the room socket while waiting for the hello. Fails with
// "room hello JSON: {error}" when the text is not JSON.
Result<HelloStep> read_hello_step(std::string_view text);

// "room {room} joined as {who} (jti …, role …, peers …, media …, data …)".
std::string joined_line(const RoomHello& hello);

// The hello's servers, then the STUN servers of the command line (or the built-in one).
std::vector<IceServer> ice_server_list(const RoomHello& hello,
                                       const std::vector<std::string>& stun);

// The STUN server used when the command line names none.
extern const std::string_view default_stun_server;

}  // namespace ra
