#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra {

// What a session token stands for at the switch: all three are non-empty.
struct RedeemedSession {
  std::string handle;
  std::string room;
  std::string pass;
};

// The redemption URL of a token at the switch.
Result<std::string> session_url(std::string_view switch_addr, std::string_view token);

// Checks the switch's redemption reply.
Result<RedeemedSession> read_session_reply(std::string_view body);

// Asks the switch what the session URL's token stands for.
Result<RedeemedSession> redeem_session(std::string_view url, bool insecure,
                                       std::chrono::seconds timeout);

// Turns a session token into the room it stands for, asking the switch at switch_addr.
Result<RedeemedSession> redeem_token(const std::string& switch_addr, const std::string& token,
                                     bool insecure, std::chrono::seconds timeout);

}  // namespace ra
