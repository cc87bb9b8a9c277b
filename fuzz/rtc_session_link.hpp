#pragma once

#include <algorithm>
#include <functional>

#include "rtc/stack.hpp"
#include "rtc_session_peer.hpp"

namespace ra::rtc::fuzzing {

// The stack under test and its peer joined directly on virtual time: datagrams arrive at once
// unless the link is told to lose some, and time moves straight to the next deadline.
class Link {
 public:
  const Endpoint stack_address{*Address::parse("10.0.0.2"), 2000};
  const Endpoint peer_address{*Address::parse("10.0.0.1"), 1000};
  // Someone else on the network: nobody answers what is sent there.
  const Endpoint stranger_address{*Address::parse("10.0.0.9"), 9000};

  Link(Instant start, DtlsRole peer_role)
      : now_(start), stack_(start), peer_(peer_address, stack_address, peer_role) {
    stack_.add_local_candidate(*make_host_candidate(stack_address, "udp"));
  }

  // Signalling, then ICE (a pair nominated), DTLS, the association and the session channel,
  // open on both ends.
  bool connect(Duration limit) {
    auto answer = stack_.accept_offer(peer_.offer());
    if (!answer) return false;
    peer_.accept(now_, *answer);
    return run_until([&] { return ice_connected_ && channel_open_ && peer_.ready(); }, limit);
  }

  // Moves time forward until `done` holds or `limit` has passed.
  bool run_until(const std::function<bool()>& done, Duration limit) {
    Instant end = now_ + limit;
    while (true) {
      shuttle();
      if (done()) return true;
      Instant next = end;
      if (stack_deadline_) next = std::min(next, *stack_deadline_);
      if (auto t = peer_.deadline()) next = std::min(next, *t);
      now_ = std::max(now_, next);
      if (!failed_) (void)stack_.handle_timeout(now_);
      peer_.timeout(now_);
      if (next >= end) {
        shuttle();
        return done();
      }
    }
  }

  void run_for(Duration d) {
    run_until([] { return false; }, d);
  }

  // Carries datagrams both ways until both ends are quiet.
  void shuttle() {
    for (bool more = true; more;) {
      more = false;
      while (!failed_) {
        auto out = stack_.poll_output();
        if (!out) {
          // A failed stack asks for nothing more.
          failed_ = true;
          stack_deadline_.reset();
          break;
        }
        if (auto* at = std::get_if<Instant>(&*out)) {
          stack_deadline_ = *at;
          break;
        }
        more = true;
        if (auto* t = std::get_if<Transmit>(&*out)) {
          if (lose_from_stack > 0) {
            --lose_from_stack;
          } else if (t->destination == peer_address) {
            peer_.receive(now_, t->bytes);
          }
        } else if (auto* e = std::get_if<Event>(&*out)) {
          channel_open_ = channel_open_ || std::holds_alternative<ChannelOpen>(*e);
          if (auto* ice = std::get_if<IceStateChanged>(e)) {
            ice_connected_ = ice->state == IceState::connected;
          }
          if (on_event) on_event(*e);
        }
      }
      while (auto d = peer_.poll_datagram()) {
        more = true;
        bool stun = !d->empty() && (*d)[0] < 4;
        bool lost = lose_to_stack > 0 || (stun && mute_peer_stun);
        if (lose_to_stack > 0) --lose_to_stack;
        if (on_peer_datagram) on_peer_datagram(*d, !lost);
        if (!lost) to_stack(*d);
      }
    }
  }

  // A datagram from the peer's address or another, classified as the socket loop does.
  void to_stack(ByteView datagram, bool from_stranger = false) {
    auto kind = classify_datagram(datagram);
    if (failed_ || !kind) return;
    const Endpoint& source = from_stranger ? stranger_address : peer_address;
    (void)stack_.handle_receive(now_, {source, stack_address, *kind, datagram});
  }

  Instant now() const { return now_; }
  Stack& stack() { return stack_; }
  Peer& peer() { return peer_; }

  // How many of the next datagrams each way vanish.
  int lose_from_stack = 0;
  int lose_to_stack = 0;
  // Drops what the peer's ICE agent sends (a replay of its traffic brings its own).
  bool mute_peer_stun = false;
  // Sees each datagram the peer sends, and whether it reaches the stack.
  std::function<void(const Bytes&, bool delivered)> on_peer_datagram;
  // Sees each event the stack reports.
  std::function<void(const Event&)> on_event;

 private:
  Instant now_;
  Stack stack_;
  Peer peer_;
  std::optional<Instant> stack_deadline_;
  bool failed_ = false;
  bool channel_open_ = false;
  bool ice_connected_ = false;
};

}  // namespace ra::rtc::fuzzing
