#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "consent/consent_mode.hpp"
#include "switch/ticket.hpp"
#include "main/options.hpp"
#include "room/room_session.hpp"
#include "switch/redeem.hpp"
#include "util/result.hpp"

namespace ra {

// The mode entries the dispatcher calls; tests replace them to see which ran and how.
struct Modes {
  std::function<Status(const std::string& url, const std::string& grant,
                       const std::optional<std::string>& jpeg, ConsentMode)>
      serve;
  std::function<Result<int>(std::uint32_t frames, bool json)> selftest;
  std::function<Status()> check;
  std::function<void()> firewall_probe;
  std::function<Result<RedeemedSession>(const std::string& switch_addr, const std::string& token,
                                        bool insecure, std::chrono::seconds timeout)>
      redeem;
  std::function<Result<HelpTicket>(const std::string& switch_addr, bool insecure,
                                    std::chrono::seconds timeout)>
      mint;
  std::function<Status(const RoomSessionConfig&)> room;
  std::function<Status(const HelpTicket&, const RoomSessionConfig&)> help_room;
  std::function<std::optional<std::string>()> file_token;
  std::function<void(std::string_view)> write_stdout;
  std::function<void(std::string_view)> log;
  std::string default_switch;
};

// The real entries of this build.
Modes real_modes();

// Runs exactly one mode for the parsed options; the result is the exit code, or the
// failure that the entry prints before exiting with 2.
Result<int> dispatch(const Options& options, bool no_arguments, const Modes& modes);

// Parses the consent option text.
Result<ConsentMode> parse_consent(const std::string& text);

// Parses and dispatches; the whole program apart from the process boundary.
int run_agent(const std::vector<std::string>& args, const Modes& modes);

}  // namespace ra
