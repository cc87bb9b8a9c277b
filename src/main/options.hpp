#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/tls_settings.hpp"

namespace ra {

// The command line as given; values are interpreted only at dispatch.
struct Options {
  std::vector<std::string> stun;
  std::optional<std::string> url;
  std::optional<std::string> grant;
  std::optional<std::string> jpeg;
  std::optional<std::string> room;
  std::optional<std::string> pass;
  std::optional<std::string> handle;
  std::optional<std::string> room_name;
  std::optional<std::string> session;
  std::optional<std::string> switch_addr;
  std::optional<std::string> consent;
  std::optional<std::uint32_t> frames;
  bool check = false;
  bool serve = false;
  bool help = false;
  bool usage = false;
  bool session_insecure = false;
  bool turn_insecure = false;
  std::optional<Pin> turn_pin;
  bool selftest = false;
  bool json = false;
};

// Parses the arguments after the program path.
Result<Options> parse_options(const std::vector<std::string>& args);

// --frames: unsigned 32-bit decimal with at most one leading "+".
Result<std::uint32_t> parse_frames(const std::string& value);

}  // namespace ra
