#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "rtc/stack.hpp"
#include "turn/allocation.hpp"
#include "webrtc/clock.hpp"
#include "webrtc/endpoints.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/peer_link.hpp"
#include "webrtc/session_channel.hpp"

namespace ra::webrtc {

struct Peer {
  explicit Peer(const net::executor& exec) : socket(exec) {}

  std::shared_ptr<PeerClock> clock = steady_peer_clock();
  std::unique_ptr<rtc::Stack> stack;
  // The main socket; its local address is the host candidate.
  udp::socket socket;
  rtc::Endpoint local;
  std::optional<turn::TurnAllocation> allocation;
  // Its STUN URLs feed the server-reflexive phase; its TURN URLs are named when no relay
  // was obtained.
  std::vector<IceServer> ice_servers;
  SessionChannel channel;
};

}  // namespace ra::webrtc
