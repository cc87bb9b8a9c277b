#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "rtc/stun.hpp"
#include "rtc_session_link.hpp"

namespace ra::rtc::fuzzing {

// An input is a byte that sets the link up, then a list of steps. The lowest bit of the first
// byte picks the peer's DTLS role: 0 the server (the stack is the client, as with a browser), 1
// the client. Each step is an operation byte, a 16-bit big-endian length and that many bytes
// (a last step cut short takes what is left). The low three bits of the operation byte choose
// it; the top bit, where it matters, means "as it is".
//
// The steps run on a link that has just connected. After each step the datagrams it caused go
// back and forth until both ends are quiet; only wait steps move time, and kPlayOut at the
// end.
enum class Op : std::uint8_t {
  // A datagram from the peer's address (as it is: from an address ICE has not met): STUN, a
  // DTLS record, anything.
  datagram,
  // A plaintext SCTP packet the peer encrypts (see Peer::write).
  packet,
  // A message through the peer's association: stream u16, PPID u32, flags u8 (1 unordered;
  // 2 limited retransmits, 4 limited lifetime), limit u16, repeat u8, then the bytes, sent
  // repeat + 1 times over.
  message,
  // The peer resets its outgoing stream: stream u16.
  reset,
  // The stack's owner acts: action u8 (low two bits: 0 and 3 write, 1 close, 2 open; bit 2
  // binary or ordered), stream u16, then the bytes written or the label opened.
  local,
  // Time passes: milliseconds u16.
  wait,
  // A STUN message the peer signs with the session's credentials (see sign_stun).
  stun,
  // The next datagrams vanish: count from the stack u8, count to the stack u8.
  lose,
};

inline constexpr std::uint8_t kAsIs = 0x80;
// Inputs reach no further than this into virtual time, and no message further than this past
// what the stack accepts (262144 bytes).
inline constexpr Duration kMaxWait = seconds(60);
inline constexpr std::size_t kMaxMessage = 300000;
// How long what the last steps started (acknowledgements, resets, retransmissions) plays out.
inline constexpr Duration kPlayOut = seconds(1);

class Reader {
 public:
  explicit Reader(ByteView bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }
  std::uint8_t u8() {
    if (rest_.empty()) return 0;
    std::uint8_t v = rest_[0];
    rest_ = rest_.subspan(1);
    return v;
  }
  std::uint16_t u16() {
    std::uint16_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
  }
  std::uint32_t u32() {
    std::uint32_t high = u16();
    return high << 16 | u16();
  }
  ByteView take(std::size_t n) {
    ByteView v = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(v.size());
    return v;
  }
  ByteView rest() { return take(rest_.size()); }

 private:
  ByteView rest_;
};

// Builds inputs, for the seeds.
class Writer {
 public:
  explicit Writer(DtlsRole peer_role) : bytes{std::uint8_t{peer_role == DtlsRole::client}} {}

  Writer& add(Op op, ByteView payload, std::uint8_t flags = 0) {
    bytes.push_back(static_cast<std::uint8_t>(op) | flags);
    put_u16(bytes, static_cast<std::uint16_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Writer& wait(Duration d) {
    for (auto ms = d / milliseconds(1); ms > 0; ms -= std::min<decltype(ms)>(ms, 65535)) {
      Bytes p;
      put_u16(p, static_cast<std::uint16_t>(std::min<decltype(ms)>(ms, 65535)));
      add(Op::wait, p);
    }
    return *this;
  }

  Bytes bytes;
};

// Requests as the peer makes them (the stack's credentials), responses as answers to the
// stack's latest check (the peer's password); every attribute the stack reads survives.
inline std::optional<Bytes> sign_stun(ByteView bytes, const Peer& peer) {
  auto m = parse_stun(bytes);
  if (!m) return std::nullopt;
  bool response = m->message_class == StunClass::success || m->message_class == StunClass::error;
  TransactionId id = response && peer.last_check() ? *peer.last_check() : m->transaction_id;
  const SessionDescription& stack = peer.answer();
  StunWriter w(m->message_class, m->method, id);
  if (m->username) w.add_username(response ? *m->username : stack.ice_ufrag + ":" + peer.ufrag());
  if (m->priority) w.add_priority(*m->priority);
  if (m->use_candidate) w.add_use_candidate();
  if (m->ice_controlled) w.add_ice_controlled(*m->ice_controlled);
  if (m->ice_controlling) w.add_ice_controlling(*m->ice_controlling);
  if (m->xor_mapped_address) w.add_xor_mapped_address(*m->xor_mapped_address);
  if (m->error_code) w.add_error_code(*m->error_code, "");
  std::optional<std::string_view> key;
  if (m->integrity_at) key = response ? peer.pwd() : std::string_view(stack.ice_pwd);
  return w.finish(key);
}

inline SctpSendOptions send_options(std::uint8_t flags, std::uint16_t limit) {
  SctpSendOptions o;
  o.ordered = (flags & 1) == 0;
  if (flags & 2) {
    o.limit = SctpSendOptions::Limit::retransmits;
  } else if (flags & 4) {
    o.limit = SctpSendOptions::Limit::lifetime_ms;
  }
  o.limit_value = limit;
  return o;
}

// Carries out one step on a connected link; `waited` keeps the virtual time spent so far.
inline void apply(Link& link, std::uint8_t code, ByteView payload, Duration& waited) {
  Reader in(payload);
  Peer& peer = link.peer();
  Stack& stack = link.stack();
  switch (static_cast<Op>(code & 7)) {
    case Op::datagram:
      link.to_stack(payload, (code & kAsIs) != 0);
      break;
    case Op::packet:
      peer.write(link.now(), payload, (code & kAsIs) != 0);
      break;
    case Op::message: {
      std::uint16_t stream = in.u16();
      std::uint32_t ppid = in.u32();
      std::uint8_t flags = in.u8();
      std::uint16_t limit = in.u16();
      std::size_t copies = in.u8() + std::size_t{1};
      ByteView part = in.rest();
      Bytes message;
      for (std::size_t i = 0; i < copies && message.size() + part.size() <= kMaxMessage; ++i) {
        message.insert(message.end(), part.begin(), part.end());
      }
      peer.send(link.now(), stream, ppid, message, send_options(flags, limit));
      break;
    }
    case Op::reset:
      peer.reset(link.now(), in.u16());
      break;
    case Op::local: {
      std::uint8_t action = in.u8();
      std::uint16_t stream = in.u16();
      bool flag = (action & 4) != 0;
      // The owner looks a channel up before it uses it.
      (void)stack.channel(stream);
      switch (action & 3) {
        case 1:
          (void)stack.close_channel(link.now(), stream);
          break;
        case 2: {
          ByteView label = in.rest();
          (void)stack.open_channel(link.now(), std::string(label.begin(), label.end()), flag);
          break;
        }
        default:
          (void)stack.channel_write(link.now(), stream, flag, in.rest());
          break;
      }
      break;
    }
    case Op::wait: {
      Duration d = std::min<Duration>(milliseconds(in.u16()), kMaxWait - waited);
      waited += d;
      link.run_for(d);
      break;
    }
    case Op::stun:
      if (auto signed_message = sign_stun(payload, peer)) link.to_stack(*signed_message);
      break;
    case Op::lose:
      link.lose_from_stack = in.u8();
      link.lose_to_stack = in.u8();
      break;
  }
  link.shuttle();
}

inline DtlsRole peer_role(ByteView input) {
  return !input.empty() && (input[0] & 1) ? DtlsRole::client : DtlsRole::server;
}

// Carries out an input's steps on a link made with its peer_role; `before` sees each step as it
// is about to be carried out.
inline void run_steps(Link& link, ByteView input,
                      const std::function<void(std::uint8_t, ByteView)>& before) {
  Reader in(input);
  in.u8();
  Duration waited{};
  while (!in.empty()) {
    std::uint8_t code = in.u8();
    ByteView payload = in.take(in.u16());
    if (before) before(code, payload);
    apply(link, code, payload, waited);
  }
}

inline void run(Link& link, ByteView input) {
  run_steps(link, input, {});
  link.run_for(kPlayOut);
}

}  // namespace ra::rtc::fuzzing
