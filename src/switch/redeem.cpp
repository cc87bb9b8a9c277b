/*
 * Turns a session token into a RedeemedSession by one GET to the switch. redeem_token builds the
 * URL with session_url and passes it to redeem_session, which hands the reply body to
 * read_session_reply. Each step returns its failure at once, so no request goes out for a bad
 * address or an empty token.
 */
#include "switch/redeem.hpp"

#include "switch/exchange.hpp"
#include "switch/switch_address.hpp"
#include "protocol/json_read.hpp"
#include "switch/switch_reply.hpp"
#include "util/percent.hpp"

namespace ra {

Result<std::string> session_url(std::string_view switch_addr, std::string_view token) {
  auto base = switch_base(switch_addr);
  if (!base) return base.failure();
  // Checked here so that an empty token fails locally instead of being sent as "?t=".
  if (token.empty()) return fail("the session token is empty");
  return *base + "/v1/remote/session?t=" + percent_encode(token);
}

Result<RedeemedSession> read_session_reply(std::string_view body) {
  auto reply = reply_object(body, "the switch did not answer with a session");
  if (!reply) return reply.failure();
  // Must come before the members are read: a refusal need not carry them, and would otherwise be
  // reported as a missing house instead of the switch's reason.
  if (auto refused = refusal(*reply, "the switch refused the session")) return fail(*refused);
  auto handle = string_member(*reply, "handle");
  if (!handle) return fail("the session names no house");
  auto room = string_member(*reply, "room");
  if (!room) return fail("the session names no room");
  auto pass = string_member(*reply, "pass");
  if (!pass) return fail("the session has no pass");
  // A member that is present but empty gets its own failure, which keeps the promise that all
  // three strings of a RedeemedSession are non-empty.
  if (handle->empty() || room->empty() || pass->empty()) return fail("the session is incomplete");
  return RedeemedSession{std::move(*handle), std::move(*room), std::move(*pass)};
}

Result<RedeemedSession> redeem_session(std::string_view url, bool insecure,
                                       std::chrono::seconds timeout) {
  auto body = switch_exchange(url, "GET", std::nullopt, insecure, timeout);
  if (!body) return body.failure();
  return read_session_reply(*body);
}

Result<RedeemedSession> redeem_token(const std::string& switch_addr, const std::string& token,
                                     bool insecure, std::chrono::seconds timeout) {
  auto url = session_url(switch_addr, token);
  if (!url) return url.failure();
  return redeem_session(*url, insecure, timeout);
}

}  // namespace ra
