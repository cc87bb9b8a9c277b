/*
 * Fails every redemption with the same message, using none of its arguments and contacting no
 * switch.
 */
#include "session/redeem.hpp"

namespace ra {

Result<RedeemedSession> redeem_token(const std::string&, const std::string&, bool,
                                     std::chrono::seconds) {
  return fail("session redemption is not available in this build");
}

}  // namespace ra
