#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/asio.hpp"
#include "turn/connection.hpp"
#include "turn/error.hpp"
#include "turn/frame.hpp"
#include "turn/stun.hpp"

namespace ra::turn {

inline constexpr auto kAttemptWait = std::chrono::seconds(2);
inline constexpr auto kFirstRefresh = std::chrono::seconds(480);
inline constexpr auto kLongestRefresh = std::chrono::seconds(240);
// After a failed Refresh the next try waits this long, so a dead server is not asked
// again on every pass of the event loop.
inline constexpr auto kRefreshRetry = std::chrono::seconds(5);

// One relayed transport address and its upkeep, owned by the peer's task.
struct TurnAllocation {
  RelayConnection connection;
  std::string username;
  std::string credential;
  std::string realm;  // learned from the 401 challenge
  std::string nonce;  // replaced by the NONCE of any response carrying one
  Endpoint relayed_address;
  std::chrono::seconds lifetime{600};
  Instant refresh_at;
  std::set<Endpoint> permissions;
  std::map<Endpoint, std::uint16_t> channels;
  ChannelPeers channel_peers;  // the inverse of channels
  std::uint16_t next_channel = 0x4000;
};

// One request and its answer (success or error response). Over UDP the same bytes go out
// at most twice, over a stream once, each followed by a 2 s wait; frames that are not the
// answer go to the backlog while it holds fewer than 256.
net::awaitable<TurnResult<StunMessage>> transact(RelayConnection& connection, std::uint16_t method,
                                                 std::vector<RequestAttribute> attributes,
                                                 std::optional<Key> key);

// USERNAME, REALM and NONCE ahead of the attributes, signed with the long-term key.
net::awaitable<TurnResult<StunMessage>> transact_authenticated(
    TurnAllocation& allocation, std::uint16_t method, std::vector<RequestAttribute> attributes);

// transact_authenticated, repeated once with the new nonce after a 438 (stale nonce).
net::awaitable<TurnResult<StunMessage>> request(TurnAllocation& allocation, std::uint16_t method,
                                                std::vector<RequestAttribute> attributes);

// Allocates a UDP relay over the connection, answering the server's 401 challenge.
net::awaitable<TurnResult<TurnAllocation>> allocate(RelayConnection connection,
                                                    std::string username, std::string credential);

// The periodic upkeep, due when now reaches refresh_at: Refresh, then the permissions and
// channel bindings installed again. Failures are logged, never returned.
net::awaitable<void> refresh(TurnAllocation& allocation);

// Permission and channel for one viewer candidate; failures are logged. A peer of the
// other address family than the relayed address is left alone.
net::awaitable<void> ensure_peer(TurnAllocation& allocation, Endpoint peer);

// By ChannelData when the peer has a channel, else by a Send indication. The caller
// reports a failure as "TURN relay to {peer}: {error}".
net::awaitable<TurnStatus> send_to_peer(TurnAllocation& allocation, Endpoint peer, Bytes datagram);

// Hands over the frames that arrived during transactions, oldest first.
std::vector<Bytes> take_backlog(TurnAllocation& allocation);

// A late answer read by the event loop outside a transaction: its NONCE is kept and a
// success response's LIFETIME applied. Other frames are ignored.
void note_late_answer(TurnAllocation& allocation, std::span<const std::uint8_t> frame, Instant now);

// LIFETIME of a success response: raised to at least 30 s; the next refresh is due after
// 80 % of it, at most 240 s. Without LIFETIME nothing changes.
void apply_lifetime(TurnAllocation& allocation, const StunMessage& answer, Instant now);

// The next free channel number, wrapping from 0x7FFF to 0x4000; none when all are bound.
std::optional<std::uint16_t> take_channel(TurnAllocation& allocation);

}  // namespace ra::turn
