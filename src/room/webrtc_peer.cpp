/*
 * Binds the WebRTC stack to the SetupPeer callback type: it answers an offer, then returns the
 * answer SDP with a closure that runs the peer.
 */
#include "room/room_session.hpp"
#include "webrtc/peer.hpp"

namespace ra {

SetupPeer webrtc_peer() {
  return [](std::string offer, std::vector<IceServer> servers,
            TlsSettings tls) -> net::awaitable<Result<AnsweredOffer>> {
    auto setup = co_await webrtc::setup_peer(std::move(offer), std::move(servers), tls);
    if (!setup) co_return setup.failure();
    // The closure shares ownership, so the peer stays alive for as long as the closure does.
    std::shared_ptr<webrtc::Peer> peer = std::move(setup->peer);
    AnsweredOffer answered{std::move(setup->answer_sdp), [peer](PeerLink link) {
                             return webrtc::run_peer(peer, std::move(link));
                           }};
    co_return answered;
  };
}

}  // namespace ra
