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

net::awaitable<Status> PeerDriver::gather_server_reflexive() {
  std::map<rtc::TransactionId, udp::endpoint> pending;
  Instant last_send{};
  for (const IceServer& server : peer_.ice_servers) {
    for (const std::string& url : server.urls) {
      if (turn::is_turn_url(url)) continue;
      auto host_port = stun_host_port(url);
      if (!host_port) continue;
      auto server_address =
          co_await resolve_server(host_port->host, host_port->port, Resolve::Ipv4Only);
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
      pending[id] = *server_address;
      last_send = peer_.clock->now();
    }
  }
  if (pending.empty()) co_return Status{};

  WaitSources phase;
  phase.clock = peer_.clock.get();
  phase.timer = last_send + kStunWait;
  phase.socket = &peer_.socket;
  phase.buffer = buffer_;
  while (!pending.empty()) {
    auto woke = co_await wait_next(phase);
    for (Wakeup& w : woke) {
      if (std::holds_alternative<TimerDue>(w)) co_return Status{};
      const DatagramIn& in = std::get<DatagramIn>(w);
      if (in.error == net::asio::error::message_size) continue;
      if (in.error) co_return fail("UDP receive: " + in.error.message());
      auto answered = co_await on_binding_answer({buffer_.data(), in.size}, pending);
      if (!answered) co_return answered;
    }
  }
  co_return Status{};
}

// Every datagram of this phase is read as a possible Binding answer; anything else is
// dropped, whoever sent it.
net::awaitable<Status> PeerDriver::on_binding_answer(
    std::span<const std::uint8_t> bytes, std::map<rtc::TransactionId, udp::endpoint>& pending) {
  auto message = rtc::parse_stun(bytes);
  if (!message || message->message_class != rtc::StunClass::success ||
      message->method != rtc::kStunBinding || !message->xor_mapped_address) {
    co_return Status{};
  }
  if (pending.erase(message->transaction_id) == 0) co_return Status{};

  auto candidate = rtc::make_srflx_candidate(*message->xor_mapped_address, peer_.local, "udp");
  if (!candidate) co_return Status{};
  stack().add_local_candidate(*candidate);
  if (auto drained = co_await drain(); !drained) co_return drained;
  rtc::CandidateLine line = stack().write_candidate(*candidate);
  PeerEvent event{PeerEvent::Candidate{CandidateInfo{line.candidate, line.ufrag}}};
  co_return co_await send_event(std::move(event));
}

}  // namespace ra::webrtc
