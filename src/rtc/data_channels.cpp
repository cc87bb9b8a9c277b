#include "rtc/data_channels.hpp"

namespace ra::rtc {
namespace {

// Ids we can use: below the stream count both sides announce.
constexpr std::uint16_t kMaxStreams = 1024;

}  // namespace

DataChannels::DataChannels(bool even_ids) : even_ids_(even_ids) {}

void DataChannels::process() {
  while (auto m = sctp_.poll_held()) {
    auto it = channels_.find(m->stream);
    if (it == channels_.end() || it->second.closed || m->ppid != kPpidBinary) continue;
    events_.push_back(ChannelDataAhead{m->stream, std::move(m->bytes)});
  }
  while (auto m = sctp_.poll_message()) {
    if (m->ppid == kPpidDcep) {
      handle_dcep(*m);
      continue;
    }
    auto it = channels_.find(m->stream);
    if (it == channels_.end() || it->second.closed) continue;
    switch (m->ppid) {
      case kPpidString:
      case kPpidStringPartial:
        events_.push_back(ChannelData{m->stream, false, std::move(m->bytes)});
        break;
      case kPpidBinary:
      case kPpidBinaryPartial:
        events_.push_back(ChannelData{m->stream, true, std::move(m->bytes)});
        break;
      case kPpidStringEmpty:
        events_.push_back(ChannelData{m->stream, false, {}});
        break;
      case kPpidBinaryEmpty:
        events_.push_back(ChannelData{m->stream, true, {}});
        break;
      default:
        break;
    }
  }
  while (auto id = sctp_.poll_incoming_reset()) peer_reset(*id);
  while (auto id = sctp_.poll_outgoing_reset()) {
    auto it = channels_.find(*id);
    if (it == channels_.end()) continue;
    it->second.reset_done = true;
    forget_if_done(*id);
  }
  if (sctp_.lost()) abandon();
}

void DataChannels::abandon() {
  // process() gets here on each pass while the association counts as lost; the flag makes later
  // calls do nothing.
  if (lost_reported_) return;
  lost_reported_ = true;
  for (auto& [id, channel] : channels_) {
    if (!channel.closed) events_.push_back(ChannelClose{id});
  }
  channels_.clear();
}

void DataChannels::handle_dcep(const SctpMessage& m) {
  auto message = parse_dcep(m.bytes);
  if (!message) return;
  if (auto* open = std::get_if<DcepOpen>(&*message)) {
    // The peer opens on its own parity only, and never on a stream still in use: such an
    // OPEN is refused by resetting the stream.
    bool their_parity = (m.stream % 2 == 0) != even_ids_;
    // With even_ids_ false, stream 4 is the peer's and stream 5 is ours. An entry still waiting
    // for its resets also counts as in use.
    if (!their_parity || m.stream >= kMaxStreams || channels_.count(m.stream)) {
      // An OPEN on a live channel ends that channel as well; the closed flag keeps its close from
      // being announced twice.
      if (auto it = channels_.find(m.stream); it != channels_.end() && !it->second.closed) {
        it->second.closed = true;
        events_.push_back(ChannelClose{m.stream});
      }
      (void)sctp_.reset_stream(m.stream);
      return;
    }
    channels_[m.stream] = Channel{*open};
    (void)sctp_.send(m.stream, kPpidDcep, write_dcep_ack(), SctpSendOptions{});
    // A channel opened by the peer is usable at once, while one opened by open() is announced only
    // when the peer's ACK arrives.
    events_.push_back(ChannelOpen{m.stream, open->label});
    return;
  }
  // An ACK of a channel we opened.
  auto it = channels_.find(m.stream);
  if (it != channels_.end() && !it->second.closed) {
    events_.push_back(ChannelOpen{m.stream, it->second.params.label});
  }
}

void DataChannels::peer_reset(std::uint16_t id) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  Channel& c = it->second;
  c.peer_reset = true;
  if (!c.closed) {
    c.closed = true;
    events_.push_back(ChannelClose{id});
  }
  // The peer's reset is answered with our own, unless close() already sent one. When we close
  // first, this is also where ChannelClose gets queued, since close() itself queues no event.
  if (!c.reset_sent) {
    c.reset_sent = true;
    (void)sctp_.reset_stream(id);
  }
  forget_if_done(id);
}

// A stream id is free again only once both directions have been reset.
void DataChannels::forget_if_done(std::uint16_t id) {
  auto it = channels_.find(id);
  if (it != channels_.end() && it->second.reset_done && it->second.peer_reset) channels_.erase(it);
}

std::optional<Event> DataChannels::poll_event() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<ChannelConfig> DataChannels::channel(std::uint16_t id) const {
  auto it = channels_.find(id);
  // A channel that is closing is hidden from callers at once, although its entry still holds the
  // id.
  if (it == channels_.end() || it->second.closed || it->second.reset_sent) return std::nullopt;
  const DcepOpen& p = it->second.params;
  return ChannelConfig{p.label, p.reliable(), p.ordered()};
}

SctpSendOptions DataChannels::options(const DcepOpen& p) const {
  SctpSendOptions o;
  o.ordered = p.ordered();
  // The top bit marks unordered delivery, as open() sets with 0x80; the low bits choose the
  // reliability limit, and type 0 keeps the default.
  switch (p.channel_type & 0x7f) {
    case 0x01:
      o.limit = SctpSendOptions::Limit::retransmits;
      o.limit_value = p.reliability;
      break;
    case 0x02:
      o.limit = SctpSendOptions::Limit::lifetime_ms;
      o.limit_value = p.reliability;
      break;
    default:
      break;
  }
  return o;
}

Result<std::uint16_t> DataChannels::open(const std::string& label, bool ordered) {
  if (!sctp_.established()) return fail("SCTP association is not established");
  // Stepping by two stays on our own parity: 0, 2, up to 1022, or 1, 3, up to 1023. The lowest
  // free id wins.
  for (std::uint16_t id = even_ids_ ? 0 : 1; id < kMaxStreams; id += 2) {
    if (channels_.count(id)) continue;
    DcepOpen params;
    params.channel_type = ordered ? 0x00 : 0x80;
    params.label = label;
    auto sent = sctp_.send(id, kPpidDcep, write_dcep_open(params), SctpSendOptions{});
    if (!sent) return fail(sent.error());
    if (*sent == SctpSend::refused) return fail("SCTP send buffer full");
    // Recorded only after SCTP accepted the OPEN, so a failed or refused send leaves the id free.
    channels_[id] = Channel{params};
    return id;
  }
  return fail("no free stream id");
}

Result<WriteOutcome> DataChannels::write(std::uint16_t id, bool binary, ByteView bytes) {
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second.closed || it->second.reset_sent) {
    return fail("no open data channel " + std::to_string(id));
  }
  // An empty message travels as one zero byte with its own PPID.
  static const std::uint8_t zero = 0;
  std::uint32_t ppid = bytes.empty() ? (binary ? kPpidBinaryEmpty : kPpidStringEmpty)
                                     : (binary ? kPpidBinary : kPpidString);
  ByteView payload = bytes.empty() ? ByteView(&zero, 1) : bytes;
  // A full send buffer is a normal outcome, not an error, so the caller can tell it from a missing
  // channel and try again later.
  if (!sctp_.room_to_send()) return WriteOutcome::refused;
  auto sent = sctp_.send(id, ppid, payload, options(it->second.params));
  if (!sent) return fail(sent.error());
  return *sent == SctpSend::accepted ? WriteOutcome::accepted : WriteOutcome::refused;
}

Status DataChannels::close(std::uint16_t id) {
  auto it = channels_.find(id);
  // Closing an unknown or already closing channel succeeds without doing anything, so repeated
  // calls send one reset.
  if (it == channels_.end() || it->second.reset_sent) return {};
  it->second.reset_sent = true;
  return sctp_.reset_stream(id);
}

}  // namespace ra::rtc
