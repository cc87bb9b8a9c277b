/*
 * Answers each ticket request with a fixed failure, ignoring its arguments.
 */
#include "help/mint.hpp"

namespace ra {

Result<HelpTicket> mint_ticket(const std::string&, bool, std::chrono::seconds) {
  return fail("help codes are not available in this build");
}

}  // namespace ra
