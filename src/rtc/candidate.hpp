#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/address.hpp"
#include "rtc/result.hpp"

namespace ra::rtc {

enum class CandidateType { host, srflx, prflx, relay };

struct Candidate {
  std::string foundation;
  std::uint16_t component = 1;
  std::string transport = "udp";
  std::uint32_t priority = 0;
  Endpoint address;
  CandidateType type = CandidateType::host;
  // The raddr/rport of the candidate line.
  std::optional<Endpoint> related;
  // For local candidates, where its packets leave from: a host candidate sends from itself, a
  // server-reflexive one from its host base, a relayed one from the relayed address (which the
  // caller serves through its TURN allocation).
  Endpoint base;
};

// Local candidates; each refuses addresses a peer could not reach.
Result<Candidate> make_host_candidate(const Endpoint& address, std::string_view protocol);
Result<Candidate> make_srflx_candidate(const Endpoint& address, const Endpoint& base,
                                       std::string_view protocol);
Result<Candidate> make_relayed_candidate(const Endpoint& address, const Endpoint& base,
                                         std::string_view protocol);

// RFC 8445 priority for a candidate of this type on component 1.
std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_preference = 65535);

// Reads "candidate:..." (with or without a leading "a=").
Result<Candidate> parse_candidate(std::string_view line);

// Writes "candidate:..." without a leading "a=".
std::string write_candidate_line(const Candidate& candidate);

std::string_view candidate_type_name(CandidateType type);

}  // namespace ra::rtc
