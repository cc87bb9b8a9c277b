#pragma once

#include <optional>
#include <string>
#include <vector>

#include "consent/consent_mode.hpp"
#include "help/ticket.hpp"
#include "util/result.hpp"
#include "util/tls_settings.hpp"

namespace ra {

struct RoomArgs {
  std::string url;
  std::string pass;
  std::optional<std::string> jpeg;
  std::vector<std::string> stun;
  TlsSettings tls;
  ConsentMode consent = ConsentMode::Prompt;
};

// Joins the room and serves viewers until a stop reason; blocks on its own runtime.
Status run_room_session(const RoomArgs& args);

// The customer-help flow: waits for the House in the ticket's room, then serves.
Status run_help_room_loop(const HelpTicket& ticket, const RoomArgs& args);

}  // namespace ra
