// Session descriptions come from the viewer through the room. Whatever parses must write
// back into text that parses to the same transport parameters.
#include <cstdlib>
#include <string_view>

#include "rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ra::rtc::parse_candidate(text);
  auto parsed = ra::rtc::parse_session_description(text);
  if (!parsed) return 0;
  auto again = ra::rtc::parse_session_description(parsed->to_sdp());
  if (!again || again->ice_ufrag != parsed->ice_ufrag || again->ice_pwd != parsed->ice_pwd ||
      again->fingerprint != parsed->fingerprint || again->setup != parsed->setup ||
      again->sctp_port != parsed->sctp_port ||
      again->candidates.size() != parsed->candidates.size()) {
    std::abort();
  }
  return 0;
}
