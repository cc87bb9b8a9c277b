#pragma once

#include <usrsctp.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "rtc/bytes.hpp"

namespace ra::rtc::fuzzing {

// Where one side of the SCTP association between the fuzzed stack and its peer stands: the
// verification tag the stack expects, and the sequence numbers both ends have used. A packet
// written for another association (captured traffic, or the fuzzer's own) carries its sequence
// numbers relative to these, so that it lands inside this association's windows; placing it
// writes the absolute numbers, the tag and the checksum.
class SctpSequence {
 public:
  // A packet the peer's own SCTP sent: it carries the stack's tag.
  void learn_tag(ByteView packet) {
    if (packet.size() >= 12 && read_u32(&packet[4]) != 0) tag_ = read_u32(&packet[4]);
  }

  // Data chunks that went to the stack, and those that came from it.
  void saw_from_peer(ByteView packet) { note_data(packet, peer_); }
  void saw_from_stack(ByteView packet) { note_data(packet, stack_); }

  bool known() const { return tag_ && peer_.first && stack_.first; }

  // A packet with relative sequence numbers, made to fit this association.
  Bytes place(ByteView relative) const {
    Bytes p(relative.begin(), relative.end());
    if (p.size() < 12) return p;
    write_u16(&p[0], kPort);
    write_u16(&p[2], kPort);
    write_u32(&p[4], tag_.value_or(0));
    shift(p, +1);
    write_u32(&p[8], 0);
    // usrsctp gives the checksum in the byte order the header carries it in.
    std::uint32_t crc = usrsctp_crc32c(p.data(), p.size());
    std::memcpy(&p[8], &crc, 4);
    return p;
  }

  // The inverse of place: a packet of this association with its numbers made relative.
  Bytes detach(ByteView packet) const {
    Bytes p(packet.begin(), packet.end());
    if (p.size() < 12) return p;
    write_u32(&p[4], 0);
    write_u32(&p[8], 0);
    shift(p, -1);
    return p;
  }

 private:
  static constexpr std::uint16_t kPort = 5000;

  struct Side {
    std::optional<std::uint32_t> first;  // the initial TSN: the first data chunk's
    std::uint32_t next = 0;
  };

  // Which number a field is relative to.
  enum class Base { peer_first, peer_next, stack_first, stack_next };

  std::uint32_t base(Base b) const {
    switch (b) {
      case Base::peer_first:
        return peer_.first.value_or(0);
      case Base::peer_next:
        return peer_.next;
      case Base::stack_first:
        return stack_.first.value_or(0);
      case Base::stack_next:
        return stack_.next;
    }
    return 0;
  }

  void shift(Bytes& p, int sign) const {
    each_field(p, [&](std::uint8_t* field, Base b) {
      write_u32(field, read_u32(field) + static_cast<std::uint32_t>(sign) * base(b));
    });
  }

  static void note_data(ByteView packet, Side& side) {
    each_chunk(packet, [&](const std::uint8_t* chunk, std::size_t length) {
      if (chunk[0] != kData || length < 8) return;
      std::uint32_t tsn = read_u32(chunk + 4);
      if (!side.first) {
        side.first = tsn;
        side.next = tsn + 1;
      } else if (static_cast<std::int32_t>(tsn - side.next) >= 0) {
        side.next = tsn + 1;
      }
    });
  }

  // Calls f(chunk, length) for each whole chunk after the common header.
  template <class T, class F>
  static void each_chunk(std::span<T> packet, F f) {
    for (std::size_t at = 12; at + 4 <= packet.size();) {
      std::size_t length = read_u16(&packet[at + 2]);
      if (length < 4 || at + length > packet.size()) return;
      f(&packet[at], length);
      at += (length + 3) & ~std::size_t{3};
    }
  }

  // The sequence numbers of the chunks a data channel peer sends (RFC 9260, RFC 3758,
  // RFC 6525): the peer's own TSNs and re-configuration requests count from its initial TSN,
  // acknowledgements and responses refer to the stack's.
  template <class F>
  static void each_field(Bytes& p, F f) {
    each_chunk(std::span<std::uint8_t>(p), [&](std::uint8_t* chunk, std::size_t length) {
      auto field = [&](std::size_t at, std::size_t end, Base b) {
        if (at + 4 <= end) f(chunk + at, b);
      };
      switch (chunk[0]) {
        case kData:
        case kForwardTsn:
          field(4, length, Base::peer_next);
          break;
        case kSack:
        case kShutdown:
          field(4, length, Base::stack_next);
          break;
        case kReconfig:
          for (std::size_t at = 4; at + 4 <= length;) {
            std::uint16_t type = read_u16(chunk + at);
            std::size_t size = read_u16(chunk + at + 2);
            if (size < 4 || at + size > length) break;
            std::size_t end = at + size;
            switch (type) {
              case kOutgoingReset:
                field(at + 4, end, Base::peer_first);
                field(at + 8, end, Base::stack_first);
                field(at + 12, end, Base::peer_next);
                break;
              case kIncomingReset:
              case kTsnReset:
              case kAddOutgoing:
              case kAddIncoming:
                field(at + 4, end, Base::peer_first);
                break;
              case kResponse:
                field(at + 4, end, Base::stack_first);
                field(at + 12, end, Base::peer_next);
                field(at + 16, end, Base::stack_next);
                break;
              default:
                break;
            }
            at += (size + 3) & ~std::size_t{3};
          }
          break;
        default:
          break;
      }
    });
  }

  static constexpr std::uint8_t kData = 0;
  static constexpr std::uint8_t kSack = 3;
  static constexpr std::uint8_t kShutdown = 7;
  static constexpr std::uint8_t kReconfig = 130;
  static constexpr std::uint8_t kForwardTsn = 192;
  static constexpr std::uint16_t kOutgoingReset = 13;
  static constexpr std::uint16_t kIncomingReset = 14;
  static constexpr std::uint16_t kTsnReset = 15;
  static constexpr std::uint16_t kResponse = 16;
  static constexpr std::uint16_t kAddOutgoing = 17;
  static constexpr std::uint16_t kAddIncoming = 18;

  std::optional<std::uint32_t> tag_;
  Side peer_;
  Side stack_;
};

}  // namespace ra::rtc::fuzzing
