/*
 * Runs the client side of a TURN allocation: obtaining it, renewing it, and relaying datagrams to
 * peers. Requests go through request, transact_authenticated and transact, which sends the bytes
 * and reads frames until the matching answer comes. Everything shares one TurnAllocation, whose
 * nonce, lifetime and refresh_at are updated from the answers. allocate must succeed first;
 * ensure_peer then prepares a peer for send_to_peer, and refresh keeps it all alive. Frames read
 * while waiting for an answer sit in the backlog until take_backlog.
 */
#include "turn/allocation.hpp"

#include "util/log.hpp"

namespace ra::turn {
namespace {

StunAttribute text_attribute(std::uint16_t type, const std::string& text) {
  return {type, Bytes(text.begin(), text.end())};
}

StunAttribute requested_transport_udp() {
  // 0x11 is 17, the IP protocol number of UDP; the three bytes after it are reserved and zero.
  return {kAttrRequestedTransport, {0x11, 0, 0, 0}};
}

StunAttribute channel_number(std::uint16_t channel) {
  // The number takes the first two bytes, high byte first, and two zero bytes follow: 0x4001
  // becomes 40 01 00 00.
  return {kAttrChannelNumber, {std::uint8_t(channel >> 8), std::uint8_t(channel), 0, 0}};
}

StunAttribute lifetime_attribute(std::chrono::seconds lifetime) {
  auto s = std::uint32_t(lifetime.count());
  // Seconds as 32 bits, high byte first: 600 is 0x258 and becomes 00 00 02 58.
  return {kAttrLifetime,
          {std::uint8_t(s >> 24), std::uint8_t(s >> 16), std::uint8_t(s >> 8), std::uint8_t(s)}};
}

void remember_nonce(TurnAllocation& allocation, const StunMessage& answer) {
  // An answer without NONCE leaves the current one in use.
  if (auto nonce = string_attribute(answer, kAttrNonce)) allocation.nonce = std::move(*nonce);
}

TurnError rejection(const StunMessage& answer) {
  // An error response without a readable code is reported as code 0.
  return TurnError::rejected(error_code(answer).value_or(0));
}

bool is_unspecified(const Endpoint& endpoint) {
  return endpoint.address().is_unspecified();
}

// A request whose error response is itself the outcome: rejected or failed both end here.
net::awaitable<TurnResult<StunMessage>> request_accepted(TurnAllocation& allocation,
                                                         std::uint16_t method,
                                                         std::vector<RequestAttribute> attributes) {
  auto answer = co_await request(allocation, method, std::move(attributes));
  if (answer && answer->cls == StunClass::Error) co_return rejection(*answer);
  co_return answer;
}

}  // namespace

// Reads the connection itself, so nothing else may read from it meanwhile, or the answer could be
// taken by the other reader. An error response counts as an answer here; only transport failures
// and silence become a TurnError.
net::awaitable<TurnResult<StunMessage>> transact(RelayConnection& connection, std::uint16_t method,
                                                 std::vector<RequestAttribute> attributes,
                                                 std::optional<Key> key) {
  TransactionId id = new_transaction_id();
  // Encoded once, outside the loop, so a resend carries the same transaction id and a late answer
  // to the first send still matches.
  Bytes bytes = encode_request(method, StunClass::Request, id, attributes, key);
  // A stream already retransmits lost bytes itself, so only UDP needs the second send.
  int attempts = connection.is_stream() ? 1 : 2;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto sent = co_await write_frame(connection, bytes); !sent) co_return sent.error();
    // Set once per attempt, outside the read loop, so a steady flow of unrelated frames cannot
    // prolong the wait.
    Instant deadline = Clock::now() + kAttemptWait;
    while (true) {
      auto frame = co_await read_frame(connection, deadline);
      if (!frame) co_return frame.error();
      // An empty result means the deadline passed, which moves on to the next attempt.
      if (!*frame) break;
      auto message = parse_message(**frame);
      if (message && message->transaction_id == id &&
          (message->cls == StunClass::Success || message->cls == StunClass::Error)) {
        co_return std::move(*message);
      }
      // Relayed data can arrive between request and answer. It is kept for take_backlog up to the
      // limit, and beyond that it is dropped.
      if (connection.backlog.size() < kBacklogLimit) {
        connection.backlog.push_back(std::move(**frame));
      }
    }
  }
  co_return TurnError::no_answer();
}

net::awaitable<TurnResult<StunMessage>> transact_authenticated(
    TurnAllocation& allocation, std::uint16_t method, std::vector<RequestAttribute> attributes) {
  // Built anew on each call, so a repeat after a stale nonce picks up the nonce just remembered.
  std::vector<RequestAttribute> signed_attributes{
      text_attribute(kAttrUsername, allocation.username),
      text_attribute(kAttrRealm, allocation.realm),
      text_attribute(kAttrNonce, allocation.nonce),
  };
  signed_attributes.insert(signed_attributes.end(), attributes.begin(), attributes.end());
  Key key = long_term_key(allocation.username, allocation.realm, allocation.credential);
  auto answer = co_await transact(allocation.connection, method, std::move(signed_attributes), key);
  // Done for error responses too: the 438 answer brings the fresh nonce that the retry in request
  // depends on.
  if (answer) remember_nonce(allocation, *answer);
  co_return answer;
}

net::awaitable<TurnResult<StunMessage>> request(TurnAllocation& allocation, std::uint16_t method,
                                                std::vector<RequestAttribute> attributes) {
  auto answer = co_await transact_authenticated(allocation, method, attributes);
  // One repeat only, so a server that keeps answering 438 cannot hold the caller in a loop; the
  // second 438 is returned as the answer.
  if (answer && answer->cls == StunClass::Error && error_code(*answer) == 438) {
    answer = co_await transact_authenticated(allocation, method, std::move(attributes));
  }
  co_return answer;
}

net::awaitable<TurnResult<TurnAllocation>> allocate(RelayConnection connection,
                                                    std::string username, std::string credential) {
  TurnAllocation allocation;
  allocation.connection = std::move(connection);
  allocation.username = std::move(username);
  allocation.credential = std::move(credential);
  // Stands only if the server's answer has no LIFETIME; 480 s is 80 % of the default lifetime of
  // 600 s.
  allocation.refresh_at = Clock::now() + kFirstRefresh;

  std::vector<RequestAttribute> transport{requested_transport_udp()};
  // The first try goes out unsigned because realm and nonce are not known until the server's 401
  // supplies them.
  auto answer = co_await transact(allocation.connection, kMethodAllocate, transport, std::nullopt);
  if (!answer) co_return answer.error();
  remember_nonce(allocation, *answer);
  if (answer->cls == StunClass::Error && error_code(*answer) == 401) {
    auto realm = string_attribute(*answer, kAttrRealm);
    if (!realm) co_return TurnError::protocol("challenge without a realm");
    auto nonce = string_attribute(*answer, kAttrNonce);
    if (!nonce) co_return TurnError::protocol("challenge without a nonce");
    allocation.realm = std::move(*realm);
    allocation.nonce = std::move(*nonce);
    answer = co_await request(allocation, kMethodAllocate, transport);
    if (!answer) co_return answer.error();
  }
  // Covers both an error other than 401 to the unsigned try and any error to the signed one.
  if (answer->cls == StunClass::Error) co_return rejection(*answer);

  auto relayed = xor_address(*answer, kAttrXorRelayedAddress);
  if (!relayed) co_return TurnError::protocol("allocation without a relay address");
  if (is_unspecified(*relayed)) {
    co_return TurnError::protocol("allocation has an unspecified address");
  }
  // The address family of this address later decides which peers ensure_peer will serve.
  allocation.relayed_address = *relayed;
  apply_lifetime(allocation, *answer, Clock::now());
  co_return std::move(allocation);
}

net::awaitable<void> refresh(TurnAllocation& allocation) {
  auto failed = [&](const TurnError& error) {
    log_line("TURN refresh failed: " + to_string(error));
  };
  // Asks for the lifetime last granted, or for 600 s if the server never named one.
  std::vector<RequestAttribute> refresh_attributes{lifetime_attribute(allocation.lifetime)};
  auto answer = co_await request_accepted(allocation, kMethodRefresh, refresh_attributes);
  if (!answer) {
    failed(answer.error());
    // Without this, refresh_at would still lie in the past and the next pass would try again
    // immediately.
    allocation.refresh_at = Clock::now() + kRefreshRetry;
    co_return;
  }
  Instant now = Clock::now();
  apply_lifetime(allocation, *answer, now);
  // A server that leaves LIFETIME out must not make every later pass refresh again.
  if (allocation.refresh_at <= now) {
    // apply_lifetime moves refresh_at at least 24 s ahead when LIFETIME is present, so this runs
    // only without it. A lifetime of 600 s gives 480 s, capped at 240 s.
    allocation.refresh_at =
        now + std::min<Clock::duration>(allocation.lifetime * 4 / 5, kLongestRefresh);
  }

  for (Endpoint peer :
       std::vector<Endpoint>(allocation.permissions.begin(), allocation.permissions.end())) {
    std::vector<RequestAttribute> attributes{peer};
    auto installed = co_await request(allocation, kMethodCreatePermission, attributes);
    // A transport failure ends the whole pass, and the remaining entries stay recorded for the
    // next one. An error response drops just this peer, so a later ensure_peer can ask again.
    if (!installed) co_return failed(installed.error());
    if (installed->cls == StunClass::Error) allocation.permissions.erase(peer);
  }
  for (auto [peer, channel] : std::map(allocation.channels)) {
    std::vector<RequestAttribute> attributes{channel_number(channel), peer};
    auto bound = co_await request(allocation, kMethodChannelBind, attributes);
    if (!bound) co_return failed(bound.error());
    if (bound->cls == StunClass::Error) {
      // Both maps must change together: channel_peers decides which numbers take_channel regards
      // as free.
      allocation.channels.erase(peer);
      allocation.channel_peers.erase(channel);
    }
  }
}

net::awaitable<void> ensure_peer(TurnAllocation& allocation, Endpoint peer) {
  if (peer.address().is_v4() != allocation.relayed_address.address().is_v4()) co_return;
  auto failed = [&](const TurnError& error) {
    log_line("TURN permission for " + endpoint_text(peer) + " unavailable: " + to_string(error));
  };
  if (!allocation.permissions.contains(peer)) {
    std::vector<RequestAttribute> attributes{peer};
    auto answer = co_await request_accepted(allocation, kMethodCreatePermission, attributes);
    if (!answer) co_return failed(answer.error());
    // Recorded only after the server accepted it, so a failed attempt is made again on the next
    // call. The same holds for the channel below.
    allocation.permissions.insert(peer);
  }
  if (!allocation.channels.contains(peer)) {
    // This advances next_channel even if the bind then fails, so the next attempt uses another
    // number.
    auto channel = take_channel(allocation);
    if (!channel) co_return failed(TurnError::protocol("no free TURN channel"));
    std::vector<RequestAttribute> attributes{channel_number(*channel), peer};
    auto answer = co_await request_accepted(allocation, kMethodChannelBind, attributes);
    if (!answer) co_return failed(answer.error());
    allocation.channels[peer] = *channel;
    allocation.channel_peers[*channel] = peer;
  }
}

net::awaitable<TurnStatus> send_to_peer(TurnAllocation& allocation, Endpoint peer, Bytes datagram) {
  Bytes frame;
  if (auto channel = allocation.channels.find(peer); channel != allocation.channels.end()) {
    frame = channel_data_frame(channel->second, datagram);
  } else {
    // The datagram is moved into the attribute here; the channel branch above only reads it.
    std::vector<RequestAttribute> attributes{peer, StunAttribute{kAttrData, std::move(datagram)}};
    frame = encode_request(kMethodSend, StunClass::Indication, new_transaction_id(), attributes,
                           std::nullopt);
  }
  co_return co_await write_frame(allocation.connection, std::move(frame));
}

std::vector<Bytes> take_backlog(TurnAllocation& allocation) {
  return std::exchange(allocation.connection.backlog, {});
}

void note_late_answer(TurnAllocation& allocation, std::span<const std::uint8_t> frame,
                      Instant now) {
  auto answer = parse_message(frame);
  if (!answer) return;
  if (answer->cls == StunClass::Success || answer->cls == StunClass::Error) {
    // Error responses count as well, since a late 438 or 401 may carry the nonce that the next
    // request needs.
    remember_nonce(allocation, *answer);
  }
  if (answer->cls == StunClass::Success) apply_lifetime(allocation, *answer, now);
}

void apply_lifetime(TurnAllocation& allocation, const StunMessage& answer, Instant now) {
  auto seconds = lifetime(answer);
  if (!seconds) return;
  std::uint32_t l = std::max<std::uint32_t>(*seconds, 30);
  allocation.lifetime = std::chrono::seconds(l);
  // A LIFETIME of 10 is raised to 30 and refreshed after about 24 s; 100 gives about 80 s; 600
  // would give 480 s and is cut to 240 s.
  auto after = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(l) * 0.800000011920929));
  allocation.refresh_at = now + std::min<Clock::duration>(after, kLongestRefresh);
}

std::optional<std::uint16_t> take_channel(TurnAllocation& allocation) {
  // There are 0x4000 numbers from 0x4000 to 0x7FFF, so the loop tries each exactly once before
  // giving up.
  for (int tries = 0; tries < 0x4000; ++tries) {
    std::uint16_t candidate = allocation.next_channel;
    allocation.next_channel = candidate < 0x7FFF ? std::uint16_t(candidate + 1) : 0x4000;
    if (!allocation.channel_peers.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ra::turn
