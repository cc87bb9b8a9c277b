/*
 * Turns an SDP offer into an answer and a Peer that holds the main UDP socket, the stack and at
 * most one TURN allocation. The order matters: the bound socket gives the host candidate, the
 * stack must exist before candidates are added to it, and the candidates go in before the offer is
 * accepted. A failed bind, host candidate or offer ends the setup, while a failed relay is only
 * logged.
 */
#include "turn/connection.hpp"
#include "util/log.hpp"
#include "webrtc/host_address.hpp"
#include "webrtc/main_socket.hpp"
#include "webrtc/peer_state.hpp"
#include "webrtc/relay_targets.hpp"

namespace ra::webrtc {
namespace {

namespace asio = net::asio;

Status open_main_socket(Peer& peer, const asio::ip::address& host_ip) {
  // Port 0 lets the system pick a free port, so the real one is read back from the socket after
  // the bind.
  udp::endpoint bind_at(host_ip, 0);
  net::error_code ec;
  peer.socket.open(bind_at.protocol(), ec);
  if (!ec) peer.socket.bind(bind_at, ec);
  if (ec) return fail("bind " + endpoint_text(bind_at) + ": " + ec.message());
  auto local = peer.socket.local_endpoint(ec);
  if (ec) return fail("local address: " + ec.message());
  peer.local = to_rtc(local);
  prepare_main_socket(peer.socket);
  return {};
}

// At most one relay: the first target that allocates. Failures only cost the relay.
net::awaitable<void> obtain_relay(Peer& peer, const asio::ip::address& host_ip,
                                  std::vector<RelayTarget> targets) {
  // A failed connection or allocation moves on to the next target, but a rejected candidate ends
  // the search without a relay.
  for (const RelayTarget& target : targets) {
    std::string transport(turn::to_string(target.transport));
    auto failed = [&](const turn::TurnError& error) {
      log_line("TURN allocation over " + transport + " failed (" + turn::to_string(error) +
               "); trying the next relay");
    };
    turn::TurnUrl url = target.url();
    auto connection = co_await turn::connect_relay(url, target.server, host_ip, target.tls);
    if (!connection) {
      failed(connection.error());
      continue;
    }
    auto allocation =
        co_await turn::allocate(std::move(*connection), target.username, target.credential);
    if (!allocation) {
      failed(allocation.error());
      continue;
    }
    auto candidate = rtc::make_relayed_candidate(to_rtc(allocation->relayed_address),
                                                 to_rtc(allocation->connection.local), "udp");
    if (!candidate) {
      log_line("TURN relay candidate rejected: " + candidate.error());
      co_return;
    }
    peer.stack->add_local_candidate(*candidate);
    log_line("TURN relay available over " + transport);
    // Moved last, because the candidate above is built from its addresses; the peer then keeps it
    // after this coroutine ends.
    peer.allocation.emplace(std::move(*allocation));
    co_return;
  }
}

}  // namespace

net::awaitable<Result<PeerSetup>> setup_peer(std::string offer_sdp,
                                             std::vector<IceServer> ice_servers, TlsSettings tls) {
  auto offer = rtc::parse_offer(offer_sdp);
  if (!offer) co_return fail("offer SDP: " + offer.error());

  asio::ip::address host_ip = co_await choose_host_ip(ice_servers);

  auto peer = std::make_shared<Peer>(co_await asio::this_coro::executor);
  if (auto opened = open_main_socket(*peer, host_ip); !opened) co_return opened.failure();

  peer->stack = std::make_unique<rtc::Stack>(peer->clock->now());

  auto host = rtc::make_host_candidate(peer->local, "udp");
  if (!host) co_return fail("host candidate: " + host.error());
  peer->stack->add_local_candidate(*host);

  auto targets = co_await relay_targets(ice_servers, tls);
  co_await obtain_relay(*peer, host_ip, std::move(targets));

  auto answer = peer->stack->accept_offer(*offer);
  if (!answer) co_return fail("accept offer: " + answer.error());

  // Handed over only now, since the host address and the relay targets are worked out from this
  // list first.
  peer->ice_servers = std::move(ice_servers);
  co_return PeerSetup{answer->to_sdp(), std::move(peer)};
}

}  // namespace ra::webrtc
