#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rtc/certificate.hpp"
#include "rtc/data_channels.hpp"
#include "rtc/datagram.hpp"
#include "rtc/dtls.hpp"
#include "rtc/ice_agent.hpp"
#include "rtc/random.hpp"
#include "rtc/sdp.hpp"
#include "rtc_session_sctp.hpp"

namespace ra::rtc::fuzzing {

// The far end of a session, in the browser's part: it offers, controls ICE and opens the
// session channel. It is the DTLS server as a browser is, or insists on being the client. It
// is built from the stack's own pieces rather than being a second Stack so that the fuzzer can
// reach inside it: it encrypts whatever SCTP packet it is handed with its DTLS session, and
// sends any message on any stream through its association.
class Peer {
 public:
  static constexpr std::uint16_t kSctpPort = 5000;
  static constexpr const char* kLabel = "veskos-remote";

  Peer(const Endpoint& self, const Endpoint& stack, DtlsRole role)
      : self_(self),
        stack_(stack),
        role_(role),
        ice_(IceRole::controlling, random_ice_string(8), random_ice_string(24), random_u64()) {
    ice_.add_local_candidate(*make_host_candidate(self, "udp"));
  }

  SessionDescription offer() const {
    SessionDescription d;
    d.ice_ufrag = ice_.local_ufrag();
    d.ice_pwd = ice_.local_pwd();
    d.fingerprint = dtls_identity().fingerprint;
    d.setup = role_ == DtlsRole::server ? SetupRole::passive : SetupRole::actpass;
    d.bundle = true;
    d.max_message_size = 262144;
    d.candidates.push_back(*make_host_candidate(self_, "udp"));
    return d;
  }

  void accept(Instant now, const SessionDescription& answer) {
    ice_.set_remote_credentials(answer.ice_ufrag, answer.ice_pwd);
    for (const Candidate& c : answer.candidates) ice_.add_remote_candidate(c);
    answer_ = answer;
    dtls_ = std::make_unique<Dtls>(role_, answer.fingerprint);
    pump(now);
  }

  void receive(Instant now, ByteView datagram) {
    auto kind = classify_datagram(datagram);
    if (!kind || failed_) return;
    if (*kind == DatagramKind::stun) {
      auto m = parse_stun(datagram);
      if (m && m->message_class == StunClass::request) last_check_ = m->transaction_id;
      ice_.handle_stun(now, self_, stack_, datagram);
    } else if (*kind == DatagramKind::dtls && dtls_) {
      failed_ = !dtls_->handle_datagram(now, datagram);
    }
    pump(now);
  }

  void timeout(Instant now) {
    if (failed_) return;
    ice_.handle_timeout(now);
    if (dtls_) failed_ = !dtls_->handle_timeout(now);
    if (channels_) channels_->sctp().handle_timeout(now);
    pump(now);
  }

  std::optional<Instant> deadline() const {
    if (failed_) return std::nullopt;
    std::optional<Instant> soonest = ice_.deadline();
    auto consider = [&](std::optional<Instant> t) {
      if (t && (!soonest || *t < *soonest)) soonest = t;
    };
    if (dtls_) consider(dtls_->deadline());
    if (channels_ && !silent_) consider(channels_->sctp().deadline());
    return soonest;
  }

  std::optional<Bytes> poll_datagram() {
    if (out_.empty()) return std::nullopt;
    Bytes d = std::move(out_.front());
    out_.pop_front();
    return d;
  }

  // Both ends have the session channel.
  bool ready() const { return channel_acked_ && sequence_.known(); }

  // A plaintext SCTP packet for the stack, sent through DTLS: as it is, or with its sequence
  // numbers relative to the association's (see SctpSequence). From the first such packet the
  // peer's own association neither hears nor speaks, so that it does not answer for sequence
  // numbers it never used.
  void write(Instant now, ByteView packet, bool as_is) {
    // An empty record is no packet at all, and DTLS refuses to write one.
    if (!ready() || failed_ || packet.empty()) return;
    silence();
    // DTLS carries at most this much in one record.
    packet = packet.first(std::min<std::size_t>(packet.size(), 16384));
    Bytes placed = as_is ? Bytes(packet.begin(), packet.end()) : sequence_.place(packet);
    if (!as_is) sequence_.saw_from_peer(placed);
    failed_ = !dtls_->send(placed);
    pump(now);
  }

  void silence() { silent_ = true; }

  void send(Instant now, std::uint16_t stream, std::uint32_t ppid, ByteView bytes,
            const SctpSendOptions& options) {
    if (!ready() || silent_) return;
    (void)channels_->sctp().send(stream, ppid, bytes, options);
    pump(now);
  }

  void reset(Instant now, std::uint16_t stream) {
    if (!ready() || silent_) return;
    (void)channels_->sctp().reset_stream(stream);
    pump(now);
  }

  const std::optional<TransactionId>& last_check() const { return last_check_; }
  const std::string& ufrag() const { return ice_.local_ufrag(); }
  const std::string& pwd() const { return ice_.local_pwd(); }
  const SessionDescription& answer() const { return answer_; }

  // Sees each SCTP packet the peer's association sends, its sequence numbers made relative.
  std::function<void(const Bytes&)> on_packet;

 private:
  void pump(Instant now) {
    if (failed_) return;
    if (dtls_ && role_ == DtlsRole::client && !dtls_started_ && ice_.route()) {
      dtls_started_ = true;
      failed_ = !dtls_->start(now);
    }
    if (dtls_ && dtls_->connected() && !channels_) {
      channels_ = std::make_unique<DataChannels>(role_ == DtlsRole::client);
      failed_ = !channels_->sctp().connect(now, kSctpPort, kSctpPort);
    }
    if (channels_) {
      while (auto record = dtls_->poll_data()) {
        sequence_.saw_from_stack(*record);
        if (!silent_) channels_->sctp().handle_packet(now, *record);
      }
      channels_->process();
      while (auto e = channels_->poll_event()) {
        if (std::holds_alternative<ChannelOpen>(*e)) channel_acked_ = true;
      }
      if (channels_->sctp().established() && !channel_sent_) {
        channel_sent_ = true;
        (void)channels_->open(kLabel, true);
      }
      while (auto packet = channels_->sctp().poll_packet()) {
        if (silent_) continue;
        sequence_.learn_tag(*packet);
        if (on_packet) on_packet(sequence_.detach(*packet));
        sequence_.saw_from_peer(*packet);
        if (!dtls_->send(*packet)) failed_ = true;
      }
    }
    if (dtls_) {
      while (auto d = dtls_->poll_datagram()) out_.push_back(std::move(*d));
    }
    while (auto t = ice_.poll_transmit()) out_.push_back(std::move(t->bytes));
  }

  Endpoint self_;
  Endpoint stack_;
  DtlsRole role_;
  IceAgent ice_;
  SessionDescription answer_;
  std::unique_ptr<Dtls> dtls_;
  std::unique_ptr<DataChannels> channels_;
  SctpSequence sequence_;
  std::deque<Bytes> out_;
  std::optional<TransactionId> last_check_;
  bool dtls_started_ = false;
  bool channel_sent_ = false;
  bool channel_acked_ = false;
  bool silent_ = false;
  bool failed_ = false;
};

}  // namespace ra::rtc::fuzzing
