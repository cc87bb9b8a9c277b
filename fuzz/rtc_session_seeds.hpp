#pragma once

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtc/dcep.hpp"
#include "rtc_session_input.hpp"

namespace ra::rtc::fuzzing {

// Seeds from real traffic. Each scenario runs on a fresh link and is written twice: as it is,
// and as the traffic it caused one layer down (the peer's SCTP packets and STUN messages, with
// the steps of the stack's owner and the time between them). Replayed with the peer's own
// association and ICE agent silent, the second form must give the stack the same events
// (channels and ICE states) as the first; if it does not, the bookkeeping of tags, sequence
// numbers or STUN credentials is wrong and the recording stops.
namespace seeds {

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes message(std::uint16_t stream, std::uint32_t ppid, ByteView bytes,
                     std::uint8_t flags = 0, std::uint16_t limit = 0, std::uint8_t repeat = 0) {
  Bytes p;
  put_u16(p, stream);
  put_u32(p, ppid);
  p.push_back(flags);
  put_u16(p, limit);
  p.push_back(repeat);
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}

inline Bytes open(std::uint16_t stream, std::uint8_t type, std::uint32_t reliability,
                  std::string label, std::string protocol = "") {
  DcepOpen o;
  o.channel_type = type;
  o.reliability = reliability;
  o.label = std::move(label);
  o.protocol = std::move(protocol);
  return message(stream, kPpidDcep, write_dcep_open(o));
}

inline Bytes stream(std::uint16_t id) {
  Bytes p;
  put_u16(p, id);
  return p;
}

inline Bytes local(std::uint8_t action, std::uint16_t stream, ByteView bytes) {
  Bytes p{action};
  put_u16(p, stream);
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}

inline constexpr std::uint8_t kWrite = 0, kWriteBinary = 4, kClose = 1, kOpenUnordered = 2,
                              kOpenOrdered = 6;

// A packet with the common header left for placing (see SctpSequence) and one chunk.
inline Bytes chunk(std::uint8_t type, ByteView value) {
  Bytes p(12, 0);
  p.push_back(type);
  p.push_back(0);
  put_u16(p, static_cast<std::uint16_t>(4 + value.size()));
  p.insert(p.end(), value.begin(), value.end());
  return p;
}

// A Binding message; sign_stun gives it the session's credentials and transaction.
inline Bytes binding(StunClass c, bool nominate, std::uint64_t controlled, std::uint16_t error) {
  StunWriter w(c, kStunBinding, TransactionId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  if (c == StunClass::request) {
    w.add_username("stack:peer");
    w.add_priority(1853824767);
    if (nominate) w.add_use_candidate();
    if (controlled) {
      w.add_ice_controlled(controlled);
    } else {
      w.add_ice_controlling(1);
    }
  } else {
    w.add_xor_mapped_address({*Address::parse("10.0.0.2"), 2000});
  }
  if (error) w.add_error_code(error, "");
  return w.finish("password");
}

struct Scenario {
  std::string name;
  Writer steps;
};

inline std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  auto add = [&](std::string name) -> Writer& {
    all.push_back({std::move(name), Writer(DtlsRole::server)});
    return all.back().steps;
  };
  const Bytes zero{0};

  add("messages")
      .add(Op::message, message(1, kPpidString, text("hello")))
      .add(Op::message, message(1, kPpidBinary, Bytes{0, 1, 2, 3, 255}))
      .add(Op::message, message(1, kPpidStringEmpty, zero))
      .add(Op::message, message(1, kPpidBinaryEmpty, zero))
      .add(Op::message, message(1, kPpidStringPartial, text("part")))
      .add(Op::message, message(1, kPpidBinaryPartial, Bytes{9, 9}))
      .add(Op::message, message(1, 99, text("unknown PPID")))
      .wait(milliseconds(100));

  add("channels")
      .add(Op::message, open(3, 0x80, 0, "unordered"))
      .add(Op::message, open(5, 0x01, 2, "retransmits"))
      .add(Op::message, open(7, 0x82, 50, "lifetime", "protocol"))
      .add(Op::message, message(3, kPpidString, text("u"), 1))
      .add(Op::message, message(5, kPpidBinary, Bytes(700, 5), 2, 2))
      .add(Op::message, message(7, kPpidBinary, Bytes(300, 7), 5, 50))
      .add(Op::local, local(kWrite, 3, text("back")))
      .add(Op::local, local(kWriteBinary, 5, Bytes(1500, 1)))
      .add(Op::local, local(kWriteBinary, 7, Bytes(10, 2)))
      .wait(milliseconds(200));

  add("refused")
      .add(Op::message, open(2, 0x00, 0, "our parity"))
      .add(Op::message, open(1, 0x00, 0, "in use"))
      .add(Op::message, message(9, kPpidDcep, Bytes{2}))
      .add(Op::message, message(11, kPpidDcep, Bytes{3, 0, 0}))
      .add(Op::message, message(13, kPpidDcep, Bytes{3, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
      .add(Op::message, message(15, kPpidBinary, text("no channel")))
      .wait(milliseconds(300));

  add("peer-close")
      .add(Op::reset, stream(1))
      .wait(milliseconds(300))
      .add(Op::message, open(1, 0x00, 0, "reopened"))
      .add(Op::message, message(1, kPpidString, text("again")))
      .wait(milliseconds(100));

  add("stack-writes")
      .add(Op::local, local(kWrite, 1, text("hi")))
      .add(Op::local, local(kWriteBinary, 1, Bytes(16397, 0x5a)))
      .add(Op::local, local(kWriteBinary, 1, {}))
      .add(Op::local, local(kWrite, 1, {}))
      .add(Op::local, local(kWrite, 3, text("no channel")))
      .wait(milliseconds(300));

  add("stack-close")
      .add(Op::local, local(kClose, 1, {}))
      .wait(milliseconds(300))
      .add(Op::local, local(kOpenOrdered, 0, text("reply")))
      .add(Op::local, local(kOpenUnordered, 0, text("loose")))
      .add(Op::local, local(kWrite, 0, text("first")))
      .wait(milliseconds(200));

  add("large")
      .add(Op::message, message(1, kPpidBinary, Bytes(4000, 0x33), 0, 0, 9))
      .wait(milliseconds(200));

  add("oversized")
      .add(Op::message, message(1, kPpidBinary, Bytes(14000, 0x44), 0, 0, 19))
      .add(Op::message, message(1, kPpidString, text("after")))
      .wait(milliseconds(500));

  add("quiet").wait(seconds(32));

  // The stack's first three datagrams are lost; SCTP sends them again.
  add("lossy")
      .add(Op::lose, Bytes{3, 0})
      .add(Op::local, local(kWriteBinary, 1, Bytes(1000, 1)))
      .add(Op::local, local(kWriteBinary, 1, Bytes(1000, 2)))
      .add(Op::local, local(kWriteBinary, 1, Bytes(1000, 3)))
      .wait(seconds(3));

  // Consent expires (5 s without an answer, then 30 s more), after which nothing counts.
  add("silence")
      .add(Op::lose, Bytes{255, 255})
      .wait(seconds(40))
      .add(Op::message, message(1, kPpidString, text("too late")));

  // A check and a record from an address ICE never met.
  add("strangers")
      .add(Op::datagram, binding(StunClass::request, false, 0, 0), kAsIs)
      .add(Op::datagram, Bytes{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 1, 0}, kAsIs)
      .wait(milliseconds(100));

  // The peer ends the association, at once or in order (acknowledging all the stack sent).
  add("abort").add(Op::packet, chunk(6, {}));
  Bytes last_tsn;
  put_u32(last_tsn, 0xffffffff);
  add("shutdown").add(Op::packet, chunk(7, last_tsn)).wait(milliseconds(500));

  add("checks")
      .add(Op::stun, binding(StunClass::request, true, 0, 0))
      .add(Op::stun, binding(StunClass::request, false, ~std::uint64_t{0}, 0))
      .add(Op::stun, binding(StunClass::success, false, 0, 0))
      .add(Op::stun, binding(StunClass::error, false, 0, 487))
      .wait(milliseconds(100));
  return all;
}

inline std::string describe(const Event& e) {
  if (auto* o = std::get_if<ChannelOpen>(&e)) {
    return "open " + std::to_string(o->id) + " " + o->label;
  }
  if (auto* d = std::get_if<ChannelData>(&e)) {
    return "data " + std::to_string(d->id) + (d->binary ? " binary " : " text ") +
           std::to_string(d->bytes.size());
  }
  if (auto* c = std::get_if<ChannelClose>(&e)) return "close " + std::to_string(c->id);
  if (auto* i = std::get_if<IceStateChanged>(&e)) {
    return "ice " + std::to_string(static_cast<int>(i->state));
  }
  return "";
}

struct Recording {
  bool connected = false;
  Bytes handshake;  // the peer's handshake datagrams, as an input that sends them again
  Bytes traffic;    // the scenario one layer down
  std::vector<std::string> events;
};

// Runs the steps on a fresh link. A silent peer leaves its part to the steps: its association
// and its ICE agent send nothing of their own.
inline Recording record(Instant& clock, ByteView steps, bool silent_peer) {
  Recording r;
  DtlsRole role = peer_role(steps);
  Link link(clock, role);
  Writer handshake(role), traffic(role);
  bool live = false;
  Instant mark = link.now();
  auto emit = [&](Op op, ByteView payload, std::uint8_t flags) {
    traffic.wait(link.now() - mark);
    mark = link.now();
    traffic.add(op, payload, flags);
  };
  // The peer's SCTP packets in the order they went into DTLS, each waiting for its datagram.
  std::deque<Bytes> packets;
  link.peer().on_packet = [&](const Bytes& p) {
    if (live) packets.push_back(p);
  };
  link.on_peer_datagram = [&](const Bytes& d, bool delivered) {
    auto kind = classify_datagram(d);
    if (!kind) return;
    if (!live) {
      if (*kind == DatagramKind::dtls) handshake.add(Op::datagram, d);
      return;
    }
    bool application_data = d[0] == 23;
    if (application_data && !packets.empty()) {
      Bytes p = std::move(packets.front());
      packets.pop_front();
      if (delivered) emit(Op::packet, p, 0);
    } else if (delivered) {
      emit(*kind == DatagramKind::stun ? Op::stun : Op::datagram, d, 0);
    }
  };
  link.on_event = [&](const Event& e) {
    std::string d = describe(e);
    if (live && !d.empty()) r.events.push_back(d);
  };
  r.connected = link.connect(seconds(10));
  if (!r.connected) return r;
  live = true;
  mark = link.now();
  if (silent_peer) {
    link.peer().silence();
    link.mute_peer_stun = true;
  }
  run_steps(link, steps, [&](std::uint8_t code, ByteView payload) {
    switch (static_cast<Op>(code & 7)) {
      case Op::message:
      case Op::reset:
      case Op::wait:
        break;
      case Op::lose:
        // What the peer sent is captured only where it arrived.
        emit(Op::lose, Bytes{payload.empty() ? std::uint8_t{0} : payload[0], 0}, 0);
        break;
      default:
        emit(static_cast<Op>(code & 7), payload, code & ~7);
        break;
    }
  });
  // The replay plays out its last steps as this run does, after the time the steps took.
  Instant end = link.now();
  link.run_for(kPlayOut);
  if (end > mark) traffic.wait(end - mark);
  r.handshake = std::move(handshake.bytes);
  r.traffic = std::move(traffic.bytes);
  clock = link.now() + seconds(1);
  return r;
}

inline bool write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  std::fprintf(stderr, "%s: %zu bytes\n", path.c_str(), bytes.size());
  return static_cast<bool>(out);
}

// Writes the seeds into `folder`; false (with the reason on stderr) when a recording fails.
inline bool record_all(const std::filesystem::path& folder, std::size_t max_size) {
  Instant clock = Instant{} + seconds(1000);
  std::filesystem::create_directories(folder);
  // The peer's handshake once more after it finished, in either DTLS role.
  for (DtlsRole role : {DtlsRole::server, DtlsRole::client}) {
    Recording r = record(clock, Writer(role).bytes, false);
    if (!r.connected) {
      std::fprintf(stderr, "handshake: the link did not connect\n");
      return false;
    }
    std::string name = role == DtlsRole::server ? "handshake-again" : "handshake-again-active";
    if (!write(folder / name, r.handshake)) return false;
  }
  for (const Scenario& s : scenarios()) {
    Recording first = record(clock, s.steps.bytes, false);
    if (!first.connected) {
      std::fprintf(stderr, "%s: the link did not connect\n", s.name.c_str());
      return false;
    }
    if (!write(folder / s.name, s.steps.bytes)) return false;
    // Steps that made nothing else happen have no layer below them.
    if (first.traffic == s.steps.bytes || first.traffic.size() > max_size) continue;
    Recording again = record(clock, first.traffic, true);
    if (again.events != first.events) {
      std::fprintf(stderr, "%s: replaying the traffic gave other events:\n", s.name.c_str());
      for (const auto& e : first.events) std::fprintf(stderr, "  first: %s\n", e.c_str());
      for (const auto& e : again.events) std::fprintf(stderr, "  again: %s\n", e.c_str());
      return false;
    }
    std::fprintf(stderr, "%s: %zu events, the same again from its traffic\n", s.name.c_str(),
                 first.events.size());
    if (!write(folder / (s.name + "-traffic"), first.traffic)) return false;
  }
  return true;
}

}  // namespace seeds
}  // namespace ra::rtc::fuzzing
