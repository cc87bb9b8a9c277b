#pragma once

#include <string>
#include <vector>

#include "turn/url.hpp"
#include "util/tls_settings.hpp"
#include "webrtc/endpoints.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::webrtc {

// One TURN server to try for the peer's relay.
struct RelayTarget {
  turn::RelayTransport transport = turn::RelayTransport::Udp;
  std::string host;
  std::uint16_t port = 0;
  udp::endpoint server;  // resolved
  std::string username;
  std::string credential;
  TlsSettings tls;

  turn::TurnUrl url() const { return {host, port, transport}; }
};

// Drops a target whose resolved address and transport an earlier one already has, then
// orders UDP before TCP before TLS, keeping the list order within each transport: the
// cheapest transport that works is the one the session runs over.
std::vector<RelayTarget> order_relay_targets(std::vector<RelayTarget> targets);

// The TURN URLs of the servers that have both a username and a credential, resolved
// (unresolvable ones are skipped) and ordered as above.
net::awaitable<std::vector<RelayTarget>> relay_targets(const std::vector<IceServer>& servers,
                                                       TlsSettings tls);

}  // namespace ra::webrtc
