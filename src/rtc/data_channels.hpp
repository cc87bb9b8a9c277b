#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "rtc/dcep.hpp"
#include "rtc/events.hpp"
#include "rtc/sctp.hpp"

namespace ra::rtc {

struct ChannelConfig {
  std::string label;
  bool reliable;
  bool ordered;
};

enum class WriteOutcome { accepted, refused };

// Data channels (RFC 8831) on one SCTP association: DCEP opens, message types by PPID, and
// closing by stream reset.
class DataChannels {
 public:
  // The DTLS client opens channels on even stream ids, the server on odd ones.
  explicit DataChannels(bool even_ids);

  Sctp& sctp() { return sctp_; }

  // Turns what SCTP delivered into events.
  void process();
  std::optional<Event> poll_event();

  std::optional<ChannelConfig> channel(std::uint16_t id) const;
  Result<std::uint16_t> open(const std::string& label, bool ordered);
  Result<WriteOutcome> write(std::uint16_t id, bool binary, ByteView bytes);
  Status close(std::uint16_t id);
  // The path to the peer is gone for good: every channel closes now, without the stream
  // resets nobody would hear.
  void abandon();

 private:
  struct Channel {
    DcepOpen params;
    bool closed = false;      // announced closed; the id waits for both resets
    bool reset_sent = false;  // our outgoing side reset (or asked to be)
    bool reset_done = false;  // our outgoing reset completed
    bool peer_reset = false;  // the peer reset its outgoing side
  };

  void handle_dcep(const SctpMessage& message);
  void peer_reset(std::uint16_t id);
  void forget_if_done(std::uint16_t id);
  SctpSendOptions options(const DcepOpen& params) const;

  Sctp sctp_;
  bool even_ids_;
  std::map<std::uint16_t, Channel> channels_;
  std::deque<Event> events_;
  bool lost_reported_ = false;
};

}  // namespace ra::rtc
