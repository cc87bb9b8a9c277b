/*
 * Yields a ticket's room URL: agent_ws itself, once checked, if it already contains a room path,
 * else one built from agent_ws, handle and room name.
 */
#include "switch/ticket.hpp"

#include "address/address.hpp"

namespace ra {

Result<std::string> help_room_url(const HelpTicket& ticket) {
  if (ticket.agent_ws.find("/v1/rooms/") != std::string::npos) {
    if (auto st = check_room_url(ticket.agent_ws); !st) return st.failure();
    return ticket.agent_ws;
  }
  std::optional<std::string> room_name;
  if (auto slash = ticket.room.rfind('/'); slash != std::string::npos) {
    room_name = ticket.room.substr(slash + 1);
  }
  return room_url(ticket.agent_ws, ticket.handle, room_name);
}

}  // namespace ra
