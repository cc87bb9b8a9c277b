#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/candidate.hpp"
#include "rtc/data_channels.hpp"
#include "rtc/datagram.hpp"
#include "rtc/dtls.hpp"
#include "rtc/events.hpp"
#include "rtc/ice_agent.hpp"
#include "rtc/sdp.hpp"
#include "rtc/stun.hpp"

namespace ra::rtc {

using Offer = SessionDescription;
using Answer = SessionDescription;

// A datagram received over UDP, already classified.
struct Receive {
  Endpoint source;
  Endpoint destination;
  DatagramKind kind;
  ByteView bytes;
};

// A local candidate as the peer reads it, with the user fragment it belongs to.
struct CandidateLine {
  std::string candidate;
  std::string ufrag;
};

Result<Offer> parse_offer(std::string_view sdp);
Result<Candidate> parse_remote_candidate(std::string_view line);

// One WebRTC peer connection with data channels, doing no I/O of its own: the owner feeds it
// datagrams and time, and carries out what poll_output asks for.
class Stack {
 public:
  explicit Stack(Instant now);
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void add_local_candidate(const Candidate& candidate);
  void add_remote_candidate(const Candidate& candidate);
  Result<Answer> accept_offer(const Offer& offer);
  CandidateLine write_candidate(const Candidate& candidate) const;

  Status handle_timeout(Instant now);
  Status handle_receive(Instant now, const Receive& datagram);
  // Events and transmits first; when nothing is left, the instant to call handle_timeout.
  Result<Output> poll_output();

  std::optional<ChannelConfig> channel(std::uint16_t id) const;
  Result<WriteOutcome> channel_write(Instant now, std::uint16_t id, bool binary, ByteView bytes);

  // The offering side, for two stacks meeting each other (the agent itself only answers).
  Result<Offer> create_offer();
  Status accept_answer(const Answer& answer);
  Result<std::uint16_t> open_channel(Instant now, const std::string& label, bool ordered = true);
  Status close_channel(Instant now, std::uint16_t id);

 private:
  void advance(Instant now);
  // Before a send on the association: its timers must be current when the send starts one.
  void advance_channels(Instant now);
  void take_remote(const SessionDescription& remote);
  SessionDescription local_description(SetupRole setup, const std::string& mid, bool bundle);
  Status pump();
  void note_ice_states();
  Status fatal(const std::string& error);

  Instant now_;
  IceAgent ice_;
  std::vector<Candidate> local_candidates_;
  bool negotiated_ = false;
  bool offered_ = false;
  DtlsRole dtls_role_ = DtlsRole::client;
  std::unique_ptr<Dtls> dtls_;
  bool dtls_started_ = false;
  bool connected_ = false;
  // ICE consent expired: the channels are closed and nothing more is taken from the peer.
  bool path_lost_ = false;
  std::optional<IceRoute> dtls_peer_;
  std::unique_ptr<DataChannels> channels_;
  std::uint16_t remote_sctp_port_ = 5000;
  std::uint64_t remote_max_message_ = 65536;
  std::deque<Transmit> transmits_;
  std::deque<Event> events_;
  std::optional<std::string> error_;
};

}  // namespace ra::rtc
