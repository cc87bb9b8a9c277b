#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "switch/ticket.hpp"
#include "util/result.hpp"

namespace ra {

// Where help codes are asked for at the switch.
Result<std::string> help_url(std::string_view switch_addr);

// Checks the switch's reply to a help request.
Result<HelpTicket> read_help_reply(std::string_view body);

// Asks the switch for a one-use help code at the help URL.
Result<HelpTicket> mint_help_code(std::string_view url, bool insecure,
                                  std::chrono::seconds timeout);

// Asks the switch at switch_addr for a one-use help code.
Result<HelpTicket> mint_ticket(const std::string& switch_addr, bool insecure,
                               std::chrono::seconds timeout);

}  // namespace ra
