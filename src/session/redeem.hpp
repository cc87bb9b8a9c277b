#pragma once

#include <chrono>
#include <string>

#include "util/result.hpp"

namespace ra {

// What a session token stands for at the switch.
struct RedeemedSession {
  std::string handle;
  std::string room;
  std::string pass;
};

// Turns a session token into the room it stands for, asking the switch at switch_addr.
Result<RedeemedSession> redeem_token(const std::string& switch_addr, const std::string& token,
                                     bool insecure, std::chrono::seconds timeout);

}  // namespace ra
