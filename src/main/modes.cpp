/*
 * Fills the dispatcher's table with the functions that do the work in this build. The default
 * switch address is fixed at compile time, and the build stops if it is not set.
 */
#include <cstdio>

#include "switch/mint.hpp"
#include "address/address.hpp"
#include "main/check.hpp"
#include "main/dispatch.hpp"
#include "main/firewall.hpp"
#include "serve/serve_session.hpp"
#include "selftest/selftest.hpp"
#include "util/log.hpp"

#ifndef AGENT_SWITCH_DEFAULT
#error "AGENT_SWITCH_DEFAULT must be set by the build"
#endif

namespace ra {

Modes real_modes() {
  Modes m;
  m.serve = run_serve;
  m.selftest = run_selftest;
  m.check = run_check;
  m.firewall_probe = firewall_probe;
  m.redeem = redeem_token;
  m.mint = mint_ticket;
  m.room = run_room_session;
  m.help_room = run_help_room_loop;
  m.file_token = [] { return token_from_file_name(); };
  // Written by length because a string_view need not end in a null character; flushed so the text
  // does not wait in stdio's buffer.
  m.write_stdout = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  m.log = log_line;
  m.default_switch = AGENT_SWITCH_DEFAULT;
  return m;
}

}  // namespace ra
