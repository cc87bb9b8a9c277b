#pragma once

#include <chrono>
#include <string>

#include "help/ticket.hpp"
#include "util/result.hpp"

namespace ra {

// Asks the switch at switch_addr for a one-use help code.
Result<HelpTicket> mint_ticket(const std::string& switch_addr, bool insecure,
                               std::chrono::seconds timeout);

}  // namespace ra
