/*
 * Gets a help ticket from the switch in three steps: build the help address, post an empty JSON
 * object to it, and check the answer field by field. Each step hands its failure straight back, so
 * the caller sees the first thing that went wrong. Reading the reply is separate from fetching it
 * and needs only the body text.
 */
#include "switch/mint.hpp"

#include <algorithm>
#include <boost/json/value.hpp>

#include "switch/exchange.hpp"
#include "switch/switch_address.hpp"
#include "protocol/json_read.hpp"
#include "switch/switch_reply.hpp"

namespace ra {
namespace {

// Spelled out as ASCII ranges so the result does not depend on the locale, as isalnum would.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

Result<std::string> help_url(std::string_view switch_addr) {
  auto base = switch_base(switch_addr);
  if (!base) return base.failure();
  return *base + "/v1/remote/help";
}

Result<HelpTicket> read_help_reply(std::string_view body) {
  auto reply = reply_object(body, "the switch did not answer with a help code");
  if (!reply) return reply.failure();
  // Looked at before the fields, so a refusal is reported as such and not as a missing code.
  if (auto refused = refusal(*reply, "the switch refused the help request")) return fail(*refused);
  auto code = string_member(*reply, "code");
  if (!code) return fail("the help reply names no code");
  auto room = string_member(*reply, "room");
  if (!room) return fail("the help reply names no room");
  auto agent_ws = string_member(*reply, "agent_ws");
  if (!agent_ws) return fail("the help reply names no room socket");
  auto agent_pass = string_member(*reply, "agent_pass");
  if (!agent_pass) return fail("the help reply has no agent pass");
  // A field that is present but empty passes the checks above, so it is caught here, before the
  // values are moved into the ticket.
  if (code->empty() || room->empty() || agent_ws->empty() || agent_pass->empty()) {
    return fail("the help reply is incomplete");
  }
  if (!std::all_of(code->begin(), code->end(), is_ascii_alnum)) {
    return fail("the help code is not alphanumeric");
  }
  // The handle is optional: without one the ticket is still valid. The expiry starts unset and is
  // filled in below.
  HelpTicket ticket{std::move(*code),       std::move(*room), std::move(*agent_ws),
                    std::move(*agent_pass), std::nullopt,     string_member(*reply, "handle")};
  // Only an exact integer is an expiry; a fraction or a text means the switch gave none.
  if (const boost::json::value* expires = reply->if_contains("expires")) {
    // So 1700000000 is taken, while 1700000000.5 or "1700000000" leaves the expiry unset without
    // failing the ticket.
    if (expires->is_int64()) ticket.expires = expires->get_int64();
  }
  return ticket;
}

Result<HelpTicket> mint_help_code(std::string_view url, bool insecure,
                                  std::chrono::seconds timeout) {
  auto body = switch_exchange(url, "POST", "{}", insecure, timeout);
  if (!body) return body.failure();
  return read_help_reply(*body);
}

Result<HelpTicket> mint_ticket(const std::string& switch_addr, bool insecure,
                               std::chrono::seconds timeout) {
  auto url = help_url(switch_addr);
  if (!url) return url.failure();
  return mint_help_code(*url, insecure, timeout);
}

}  // namespace ra
