#include "rtc/stack.hpp"

#include "rtc/certificate.hpp"
#include "rtc/random.hpp"

namespace ra::rtc {
namespace {

constexpr std::uint16_t kSctpPort = 5000;
constexpr std::uint64_t kMaxMessageSize = 262144;
constexpr Duration kIdle = seconds(60);

}  // namespace

Result<Offer> parse_offer(std::string_view sdp) {
  return parse_session_description(sdp);
}

Result<Candidate> parse_remote_candidate(std::string_view line) {
  return parse_candidate(line);
}

Stack::Stack(Instant now)
    : now_(now),
      ice_(IceRole::controlled, random_ice_string(8), random_ice_string(24), random_u64()) {}

Stack::~Stack() = default;

void Stack::advance(Instant now) {
  // Time never goes backwards, whatever the caller's clock does.
  if (now > now_) now_ = now;
}

void Stack::add_local_candidate(const Candidate& candidate) {
  local_candidates_.push_back(candidate);
  ice_.add_local_candidate(candidate);
}

void Stack::add_remote_candidate(const Candidate& candidate) {
  ice_.add_remote_candidate(candidate);
}

CandidateLine Stack::write_candidate(const Candidate& candidate) const {
  return {write_candidate_line(candidate), ice_.local_ufrag()};
}

void Stack::take_remote(const SessionDescription& remote) {
  ice_.set_remote_credentials(remote.ice_ufrag, remote.ice_pwd);
  for (const Candidate& c : remote.candidates) ice_.add_remote_candidate(c);
  remote_sctp_port_ = remote.sctp_port;
  remote_max_message_ = remote.max_message_size.value_or(65536);
  dtls_ = std::make_unique<Dtls>(dtls_role_, remote.fingerprint);
  negotiated_ = true;
}

SessionDescription Stack::local_description(SetupRole setup, const std::string& mid, bool bundle) {
  SessionDescription d;
  d.session_id = random_u64() >> 2;
  d.ice_ufrag = ice_.local_ufrag();
  d.ice_pwd = ice_.local_pwd();
  d.fingerprint = dtls_identity().fingerprint;
  d.setup = setup;
  d.mid = mid;
  d.bundle = bundle;
  d.sctp_port = kSctpPort;
  d.max_message_size = kMaxMessageSize;
  d.candidates = local_candidates_;
  return d;
}

Result<Answer> Stack::accept_offer(const Offer& offer) {
  if (negotiated_ || offered_) return fail("an offer was already accepted");
  // Given the choice we are the DTLS server. The server finishes its handshake first, with the
  // last flight, and our SCTP INIT leaves with it; a client must wait for that flight before it
  // may send anything. So the browser's association comes up a round trip sooner than with us
  // as the client: on a 100 ms path its channel opened at 460 ms after our answer, not 560.
  // Its first flight follows its own working check, so it never reaches us before it listens.
  dtls_role_ = offer.setup == SetupRole::passive ? DtlsRole::client : DtlsRole::server;
  take_remote(offer);
  Answer answer =
      local_description(dtls_role_ == DtlsRole::client ? SetupRole::active : SetupRole::passive,
                        offer.mid, offer.bundle);
  if (auto s = pump(); !s) return fail(s.error());
  return answer;
}

Result<Offer> Stack::create_offer() {
  if (negotiated_ || offered_) return fail("the session is already negotiated");
  offered_ = true;
  ice_.set_role(IceRole::controlling);
  return local_description(SetupRole::actpass, "0", true);
}

Status Stack::accept_answer(const Answer& answer) {
  if (!offered_ || negotiated_) return fail("no offer is waiting for an answer");
  if (answer.setup == SetupRole::actpass) return fail("an answer must choose its DTLS role");
  dtls_role_ = answer.setup == SetupRole::active ? DtlsRole::server : DtlsRole::client;
  take_remote(answer);
  return pump();
}

Status Stack::fatal(const std::string& error) {
  if (!error_) error_ = error;
  return fail(*error_);
}

Status Stack::handle_timeout(Instant now) {
  if (error_) return fail(*error_);
  advance(now);
  ice_.handle_timeout(now_);
  if (dtls_) {
    if (auto s = dtls_->handle_timeout(now_); !s) return fatal(s.error());
  }
  if (channels_) channels_->sctp().handle_timeout(now_);
  return pump();
}

Status Stack::handle_receive(Instant now, const Receive& datagram) {
  if (error_) return fail(*error_);
  advance(now);
  switch (datagram.kind) {
    case DatagramKind::stun:
      ice_.handle_stun(now_, datagram.destination, datagram.source, datagram.bytes);
      break;
    case DatagramKind::dtls: {
      // DTLS is taken only from addresses ICE has met, and only while consent lasts.
      if (!dtls_ || path_lost_ || !ice_.knows_pair(datagram.destination, datagram.source)) break;
      dtls_peer_ = IceRoute{datagram.destination, datagram.source};
      if (auto s = dtls_->handle_datagram(now_, datagram.bytes); !s) return fatal(s.error());
      break;
    }
    case DatagramKind::rtp:
    case DatagramKind::rtcp:
      // No media is negotiated.
      break;
  }
  return pump();
}

Status Stack::pump() {
  note_ice_states();
  // The peer's first check made with our credentials shows it has applied our description, and
  // with it our fingerprint. In a room our own checks usually succeed before that (a browser
  // answers them with its own credentials) and our first flight follows at once, but a browser
  // drops DTLS it cannot verify yet: that flight goes again now rather than when its timer,
  // seconds away by then, says. A check before our first flight left nothing to resend, and
  // later checks prove nothing new.
  if (ice_.poll_first_peer_check() && dtls_) dtls_->resend_flight(now_);
  if (dtls_ && !dtls_started_ && ice_.route()) {
    dtls_started_ = true;
    // A working pair has just answered a check: its round trip times the handshake.
    dtls_->use_round_trip(ice_.round_trip());
    if (dtls_role_ == DtlsRole::client) {
      if (auto s = dtls_->start(now_); !s) return fatal(s.error());
    }
  }
  if (dtls_ && dtls_->connected() && !channels_) {
    channels_ = std::make_unique<DataChannels>(dtls_role_ == DtlsRole::client);
    // ICE cannot time a path whose round trip outlasts its first retransmission; the
    // handshake just did, if short of the truth at worst.
    auto round_trip = ice_.round_trip() ? ice_.round_trip() : dtls_->handshake_round_trip();
    if (auto s = channels_->sctp().connect(now_, kSctpPort, remote_sctp_port_, round_trip); !s) {
      return fatal(s.error());
    }
  }
  if (dtls_ && channels_) {
    bool authentic = false;
    while (auto record = dtls_->poll_data()) {
      authentic = true;
      channels_->sctp().handle_packet(now_, *record);
    }
    // Decrypted records prove the peer is there as well as a STUN answer would.
    if (authentic && dtls_peer_) ice_.note_traffic(now_, dtls_peer_->local, dtls_peer_->remote);
    if (channels_->sctp().established() && !connected_) {
      connected_ = true;
      events_.push_back(Connected{});
    }
    channels_->process();
    // Once consent has expired the channels are closed here rather than when the association
    // gives up on its retransmissions, about a minute later.
    if (path_lost_) channels_->abandon();
    while (auto e = channels_->poll_event()) events_.push_back(std::move(*e));
    while (auto packet = channels_->sctp().poll_packet()) {
      if (auto s = dtls_->send(*packet); !s) return fatal(s.error());
    }
  }
  // ICE goes first: a browser takes DTLS only once its ICE is connected, which for the
  // controlling side means once it has read our answer to its check. A flight that overtook
  // that answer would be dropped unread, just as the one it replaces was.
  while (auto t = ice_.poll_transmit()) {
    transmits_.push_back({t->source, t->destination, std::move(t->bytes)});
  }
  if (dtls_) {
    auto route = ice_.route();
    if (!route) route = dtls_peer_;
    while (auto d = dtls_->poll_datagram()) {
      if (route) transmits_.push_back({route->local, route->remote, std::move(*d)});
    }
  }
  note_ice_states();
  return {};
}

void Stack::note_ice_states() {
  while (auto s = ice_.poll_state_change()) {
    if (*s == IceState::failed) path_lost_ = true;
    events_.push_back(IceStateChanged{*s});
  }
}

Result<Output> Stack::poll_output() {
  if (error_) return fail(*error_);
  if (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    return Output(std::move(e));
  }
  if (!transmits_.empty()) {
    Transmit t = std::move(transmits_.front());
    transmits_.pop_front();
    return Output(std::move(t));
  }
  Instant next = now_ + kIdle;
  auto consider = [&](std::optional<Instant> t) {
    if (t && *t < next) next = *t;
  };
  consider(ice_.deadline());
  if (dtls_) consider(dtls_->deadline());
  if (channels_) consider(channels_->sctp().deadline());
  return Output(std::max(next, now_));
}

std::optional<ChannelConfig> Stack::channel(std::uint16_t id) const {
  if (!channels_) return std::nullopt;
  return channels_->channel(id);
}

void Stack::advance_channels(Instant now) {
  advance(now);
  channels_->sctp().advance(now_);
}

Result<WriteOutcome> Stack::channel_write(Instant now, std::uint16_t id, bool binary,
                                          ByteView bytes) {
  if (error_) return fail(*error_);
  if (!channels_) return fail("no open data channel " + std::to_string(id));
  advance_channels(now);
  if (remote_max_message_ != 0 && bytes.size() > remote_max_message_) {
    return fail("message of " + std::to_string(bytes.size()) +
                " bytes exceeds the peer's limit of " + std::to_string(remote_max_message_));
  }
  auto outcome = channels_->write(id, binary, bytes);
  if (!outcome) return outcome;
  if (auto s = pump(); !s) return fail(s.error());
  return outcome;
}

Result<std::uint16_t> Stack::open_channel(Instant now, const std::string& label, bool ordered) {
  if (!channels_) return fail("the connection is not up");
  advance_channels(now);
  auto id = channels_->open(label, ordered);
  if (!id) return id;
  if (auto s = pump(); !s) return fail(s.error());
  return id;
}

Status Stack::close_channel(Instant now, std::uint16_t id) {
  if (!channels_) return {};
  advance_channels(now);
  if (auto s = channels_->close(id); !s) return s;
  return pump();
}

}  // namespace ra::rtc
