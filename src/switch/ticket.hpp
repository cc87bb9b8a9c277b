#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ra {

// The switch's answer to a help request: the code to show and where the House meets us.
struct HelpTicket {
  std::string code;
  std::string room;
  std::string agent_ws;
  std::string agent_pass;
  std::optional<std::int64_t> expires;
  std::optional<std::string> handle;
};

// The room socket URL of a help ticket, checked like every room URL.
Result<std::string> help_room_url(const HelpTicket& ticket);

}  // namespace ra
