#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/candidate.hpp"
#include "rtc/result.hpp"

namespace ra::rtc {

using Fingerprint = std::array<std::uint8_t, 32>;

enum class SetupRole { actpass, active, passive };

// One session with a single data-channel section, as offered by a browser or answered by us.
struct SessionDescription {
  std::uint64_t session_id = 0;
  std::string ice_ufrag;
  std::string ice_pwd;
  Fingerprint fingerprint{};
  SetupRole setup = SetupRole::actpass;
  std::string mid = "0";
  bool bundle = false;
  std::uint16_t sctp_port = 5000;
  // Absent means the peer's default of 65536; 0 means unlimited.
  std::optional<std::uint64_t> max_message_size;
  std::vector<Candidate> candidates;

  std::string to_sdp() const;
};

Result<SessionDescription> parse_session_description(std::string_view sdp);

// "AB:CD:..." in upper-case hex.
std::string format_fingerprint(const Fingerprint& fingerprint);

}  // namespace ra::rtc
