// Connectivity checks arrive from anyone who can reach the socket. The parser must hold, and
// the ICE agent must answer only what it can authenticate.
#include <cstdlib>

#include "rtc/ice_agent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ra::rtc;
  ByteView bytes(data, size);
  auto parsed = parse_stun(bytes);
  if (parsed) (void)verify_integrity(bytes, *parsed, "VOkJxbRl1RmTxUk/WvJxBt");

  const Endpoint local{*Address::parse("10.0.0.2"), 2000};
  const Endpoint remote{*Address::parse("10.0.0.1"), 1000};
  IceAgent agent(IceRole::controlled, "evtj", "VOkJxbRl1RmTxUk/WvJxBt", 1);
  agent.set_remote_credentials("h6vY", "0123456789012345678901");
  agent.add_local_candidate(*make_host_candidate(local, "udp"));
  agent.handle_stun(Instant{}, local, remote, bytes);
  while (auto t = agent.poll_transmit()) {
    auto reply = parse_stun(t->bytes);
    if (!reply || !parsed || reply->transaction_id != parsed->transaction_id) std::abort();
    // A success answer goes only to a check that carried the right key.
    if (reply->message_class == StunClass::success &&
        !verify_integrity(bytes, *parsed, "VOkJxbRl1RmTxUk/WvJxBt")) {
      std::abort();
    }
  }
  agent.handle_timeout(Instant{} + seconds(1));
  return 0;
}
