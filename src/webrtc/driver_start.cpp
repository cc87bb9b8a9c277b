/*
 * Finds the peer's public address by asking STUN servers from the main socket. Each request sent
 * is kept by transaction id in stun_pending_, and incoming datagrams are matched against that map
 * to tell STUN traffic from the viewer's. A successful answer removes its entry and becomes a
 * server-reflexive candidate, which goes to the stack and then to the session as an event. The
 * phase ends when the last entry is answered or stun_until_ passes, and ending it starts the open
 * limit.
 */
#include <algorithm>
#include <map>

#include "rtc/random.hpp"
#include "turn/url.hpp"
#include "util/log.hpp"
#include "webrtc/driver.hpp"
#include "webrtc/host_address.hpp"
#include "webrtc/stun_url.hpp"

namespace ra::webrtc {

void PeerDriver::log_skipped_relays() const {
  if (peer_.allocation) return;
  std::vector<std::string> urls;
  for (const IceServer& server : peer_.ice_servers) {
    for (const std::string& url : server.urls) {
      // The search through the URLs already kept names a URL listed under two servers once, in
      // list order.
      if (turn::is_turn_url(url) && std::find(urls.begin(), urls.end(), url) == urls.end()) {
        urls.push_back(url);
      }
    }
  }
  if (urls.empty()) return;
  std::string joined;
  for (const std::string& url : urls) joined += (joined.empty() ? "" : ", ") + url;
  log_line("no TURN relay allocated; gathering host/STUN only (relay URLs skipped: " + joined +
           ")");
}

net::awaitable<Status> PeerDriver::send_binding_requests() {
  for (const IceServer& server : peer_.ice_servers) {
    for (const std::string& url : server.urls) {
      if (turn::is_turn_url(url)) continue;
      auto host_port = stun_host_port(url);
      if (!host_port) continue;
      auto server_address =
          co_await resolve_server(host_port->host, host_port->port, Resolve::Ipv4Only);
      // A server that does not resolve is passed over, while a failed send below ends the whole
      // call with an error.
      if (!server_address) continue;

      rtc::TransactionId id;
      rtc::random_bytes(id);
      std::array<std::uint8_t, 128> request;
      auto length = rtc::stun_binding_request(id, request);
      if (!length) co_return fail("STUN request: " + length.error());
      net::error_code ec;
      peer_.socket.send_to(net::asio::buffer(request.data(), *length), *server_address, 0, ec);
      if (ec) {
        co_return fail("STUN send to " + endpoint_text(*server_address) + ": " + ec.message());
      }
      // Recorded only once the send has succeeded, so no entry waits for a request that never
      // left. Each send also moves stun_until_ on, which gives the last server asked the full
      // kStunWait.
      stun_pending_[id] = *server_address;
      stun_until_ = now() + kStunWait;
    }
  }
  co_return Status{};
}

// While the phase lasts, what its servers send is read as a possible Binding answer and
// dropped otherwise (a stray datagram from a STUN server ends nothing); everything else,
// the viewer's checks above all, goes to the stack as it comes.
bool PeerDriver::from_stun_server(const DatagramIn& in) const {
  if (!in_stun_phase() || in.error) return false;
  // A server's address matches only while its request is pending; the id check below also accepts
  // an answer that arrives from a different address.
  for (const auto& [id, server] : stun_pending_) {
    if (server == in.source) return true;
  }
  auto message = rtc::parse_stun({buffer_.data(), in.size});
  return message && stun_pending_.count(message->transaction_id) > 0;
}

net::awaitable<Status> PeerDriver::on_binding_answer(std::span<const std::uint8_t> bytes) {
  auto message = rtc::parse_stun(bytes);
  // Anything but a success with a mapped address returns before the erase, so that request stays
  // pending and the phase runs on to its time limit.
  if (!message || message->message_class != rtc::StunClass::success ||
      message->method != rtc::kStunBinding || !message->xor_mapped_address) {
    co_return Status{};
  }
  // Erasing by id lets a request count once: a repeated answer finds nothing to erase and yields
  // no second candidate.
  if (stun_pending_.erase(message->transaction_id) == 0) co_return Status{};
  if (stun_pending_.empty()) end_stun_phase();

  auto candidate = rtc::make_srflx_candidate(*message->xor_mapped_address, peer_.local, "udp");
  if (!candidate) co_return Status{};
  stack().add_local_candidate(*candidate);
  // What the stack queued on taking the candidate is drained before the candidate is signalled,
  // and a failure there is returned instead of the event.
  if (auto drained = co_await drain(); !drained) co_return drained;
  rtc::CandidateLine line = stack().write_candidate(*candidate);
  PeerEvent event{PeerEvent::Candidate{CandidateInfo{line.candidate, line.ufrag}}};
  co_return co_await send_event(std::move(event));
}

void PeerDriver::end_stun_phase_if_due() {
  if (in_stun_phase() && now() >= stun_until_) end_stun_phase();
}

// The open limit counts from here: a slow STUN server must not eat into the viewer's time.
void PeerDriver::end_stun_phase() {
  stun_pending_.clear();
  open_deadline_ = now() + kOpenLimit;
}

}  // namespace ra::webrtc
