#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "rtc/candidate.hpp"

namespace ra::webrtc {

// What a signalled remote candidate comes to.
struct SignalIgnored {};  // not an object with a non-empty "candidate" string (e.g. null)
struct SignalMdns {};     // a host name the agent cannot reach (e.g. "abcd.local")
struct SignalInvalid {
  std::string error;
};
struct SignalCandidate {
  rtc::Candidate candidate;
};
using SignalOutcome = std::variant<SignalIgnored, SignalMdns, SignalInvalid, SignalCandidate>;

// Reads the room's "candidate" value, given as JSON text.
SignalOutcome read_signal(std::string_view json_text);

}  // namespace ra::webrtc
