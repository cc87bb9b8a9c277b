#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "consent/consent_mode.hpp"
#include "desktop/desktop.hpp"
#include "switch/ticket.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"
#include "util/tls_settings.hpp"
#include "webrtc/peer_link.hpp"

namespace ra {

struct RoomSessionConfig {
  std::string url;  // the room socket URL, without the pass
  std::string pass;
  std::optional<std::string> jpeg;
  std::vector<std::string> stun;
  TlsSettings tls;
  ConsentMode consent = ConsentMode::Prompt;
  // The customer-help flow's ticket; absent for ordinary room sessions.
  std::optional<HelpTicket> help;
};

// The limits of a room session; tests shorten them.
struct RoomTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration connect = std::chrono::seconds(15);
  Duration hello = std::chrono::seconds(10);
  Duration offer = std::chrono::seconds(60);
  Duration relay_welcome = std::chrono::seconds(10);
  Duration silence = std::chrono::seconds(120);
  Duration keepalive = std::chrono::seconds(30);
  Duration stats = std::chrono::seconds(5);
  Duration peer_close = std::chrono::seconds(2);
  Duration help_retry = std::chrono::seconds(2);
  // How often a viewer that follows the monitors has their layout looked at again.
  Duration monitors = std::chrono::seconds(2);
};

// A viewer's offer turned into an answer, and the peer task that serves it.
struct AnsweredOffer {
  std::string answer_sdp;
  // Runs the peer until it ends: success on a normal end, else the reason it ended.
  std::function<net::awaitable<Status>(PeerLink)> run;
};

using SetupPeer = std::function<net::awaitable<Result<AnsweredOffer>>(
    std::string offer_sdp, std::vector<IceServer> ice_servers, TlsSettings tls)>;

// The peer over our WebRTC stack, as room sessions use it.
SetupPeer webrtc_peer();

// Joins the room, answers the viewer and runs the desktop contract until a stop reason
// (success) or a failure.
net::awaitable<Status> room_session(RoomSessionConfig config, Desktop desktop, SetupPeer setup_peer,
                                    RoomTimings timings = {});

// The room mode entry: runs the session on a runtime of its own and blocks until it ends.
Status run_room_session(const RoomSessionConfig& config);

// The customer-help flow: waits for the House in the ticket's room, then serves.
Status run_help_room_loop(const HelpTicket& ticket, const RoomSessionConfig& config);

}  // namespace ra
