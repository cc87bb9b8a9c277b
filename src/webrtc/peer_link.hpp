#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/asio.hpp"
#include "protocol/records.hpp"

namespace ra {

// The one data channel the viewer's session runs over.
inline constexpr std::string_view session_channel_label = "veskos-remote";

// One ICE server for the peer: from the room hello, or a STUN server of the command line.
struct IceServer {
  std::vector<std::string> urls;  // never empty
  std::optional<std::string> username;
  std::optional<std::string> credential;
  bool operator==(const IceServer&) const = default;
};

// What the room session asks of its peer task.
struct PeerCommand {
  // A contract message (JSON text) for the viewer.
  struct SendJson {
    std::string text;
  };
  // A picture frame for the viewer.
  struct SendPicture {
    std::vector<std::uint8_t> frame;
  };
  // The viewer's remote candidate: the room's "candidate" value as JSON text.
  struct Signal {
    std::string candidate;
  };
  // Finish: write what is queued for the viewer as far as possible, then end.
  struct Close {};

  std::variant<SendJson, SendPicture, Signal, Close> value;
};

// What the peer task tells the room session.
struct PeerEvent {
  // A local candidate to signal to the viewer.
  struct Candidate {
    CandidateInfo info;
  };
  // The "veskos-remote" data channel is open.
  struct ChannelOpen {};
  // One reassembled contract message from the viewer.
  struct Message {
    std::string bytes;
  };
  // A one-chunk contract message that overtook one still missing on the channel. It comes
  // again as a Message in its turn; only what is harmless to act on twice and early may be.
  struct MessageAhead {
    std::string bytes;
  };
  // The channel or the whole peer ended, with the reason.
  struct Ended {
    std::string text;
  };

  std::variant<Candidate, ChannelOpen, Message, MessageAhead, Ended> value;
};

using PeerCommands = net::channel<PeerCommand>;
using PeerEvents = net::channel<PeerEvent>;

// Commands are few (the pacer keeps at most two pictures in flight), so the session never
// has to wait to hand one over; events are bounded and the peer waits while they are full.
inline constexpr std::size_t peer_command_capacity = 256;
inline constexpr std::size_t peer_event_capacity = 16;

// The channels between the room session and one peer task. The session closes the command
// channel to drop the peer, and the event channel once it no longer listens. When the task
// has ended, its runner closes `finished`, on which nothing is ever sent (closing the event
// channel instead would drop the events still buffered in it, its last words among them).
struct PeerLink {
  std::shared_ptr<PeerCommands> commands;
  std::shared_ptr<PeerEvents> events;
  std::shared_ptr<net::channel<>> finished;
};

inline PeerLink make_peer_link(const net::executor& exec) {
  return {std::make_shared<PeerCommands>(exec, peer_command_capacity),
          std::make_shared<PeerEvents>(exec, peer_event_capacity),
          std::make_shared<net::channel<>>(exec, 1)};
}

}  // namespace ra
