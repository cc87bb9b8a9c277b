#include "room/room_session.hpp"

namespace ra {

Status run_room_session(const RoomArgs&) {
  return fail("room sessions are not available in this build");
}

Status run_help_room_loop(const HelpTicket&, const RoomArgs&) {
  return fail("help sessions are not available in this build");
}

}  // namespace ra
