#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/asio.hpp"
#include "util/result.hpp"
#include "util/tls_settings.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::webrtc {

// The stack, the main UDP socket and the relay of one viewer's peer connection; owned by the
// peer task.
struct Peer;

// The peer is shared only so that its type can stay private to this module; one task owns it.
struct PeerSetup {
  std::string answer_sdp;
  std::shared_ptr<Peer> peer;
};

// Turns the viewer's offer into an answer and a ready peer: host address, main socket,
// host candidate, at most one TURN relay. Errors are the texts the room session logs.
net::awaitable<Result<PeerSetup>> setup_peer(std::string offer_sdp,
                                             std::vector<IceServer> ice_servers, TlsSettings tls);

// Drives the peer until the session closes it (success) or an error ends it (its text).
net::awaitable<Status> run_peer(std::shared_ptr<Peer> peer, PeerLink link);

}  // namespace ra::webrtc
