// Every text the switch sends into a room: read as the hello while joining, then as a room
// message, a data frame's payload read as a contract message.
#include <cstdlib>

#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "room/room_hello.hpp"
#include "room/room_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto step = ra::read_hello_step(text)) {
    if (auto* hello = std::get_if<ra::RoomHello>(&*step)) {
      (void)ra::joined_line(*hello);
      for (const ra::IceServer& server : ra::ice_server_list(*hello, {"stun.example.org:3478"})) {
        if (server.urls.empty()) std::abort();
      }
    }
  }
  ra::RoomMessage message = ra::read_room_message(text);
  if (message.payload) {
    if (auto contract = ra::parse_json(*message.payload)) (void)ra::message_type(*contract);
  }
  if (message.type == ra::RoomMessage::Type::Offer && message.sdp && message.sdp->empty())
    std::abort();
  return 0;
}
