#include "util/log.hpp"
#include "webrtc/driver.hpp"

namespace ra::webrtc {
namespace {

namespace asio = net::asio;

// Failures that concern one datagram to one destination, not the socket: the datagram is
// lost as it could be on the way, and ICE or SCTP send again or try another pair.
bool lost_on_the_way(const net::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::no_buffer_space || ec == asio::error::network_unreachable ||
         ec == asio::error::host_unreachable;
}

}  // namespace

net::awaitable<Status> PeerDriver::drain() {
  while (true) {
    auto output = stack().poll_output();
    if (!output) co_return fail("WebRTC output: " + output.error());
    if (auto* at = std::get_if<rtc::Instant>(&*output)) {
      timer_ = *at;
      co_return Status{};
    }
    if (auto* t = std::get_if<rtc::Transmit>(&*output)) {
      if (auto sent = co_await transmit(std::move(*t)); !sent) co_return sent;
      continue;
    }
    auto handled = co_await on_stack_event(std::move(std::get<rtc::Event>(*output)));
    if (!handled) co_return handled;
  }
}

net::awaitable<Status> PeerDriver::transmit(rtc::Transmit t) {
  if (peer_.allocation && relayed_ && t.source == *relayed_) {
    udp::endpoint to = to_udp(t.destination);
    auto sent = co_await turn::send_to_peer(*peer_.allocation, to, std::move(t.bytes));
    if (!sent) {
      co_return fail("TURN relay to " + endpoint_text(to) + ": " + turn::to_string(sent.error()));
    }
    co_return Status{};
  }
  udp::endpoint to = to_udp(t.destination);
  net::error_code ec;
  peer_.socket.send_to(asio::buffer(t.bytes), to, 0, ec);
  if (ec && !lost_on_the_way(ec)) {
    co_return fail("UDP send to " + endpoint_text(to) + ": " + ec.message());
  }
  co_return Status{};
}

net::awaitable<Status> PeerDriver::on_timer() {
  // The wake-up was for one of the loop's own limits; the stack has nothing due yet.
  if (peer_.clock->now() < timer_) co_return Status{};
  if (auto s = stack().handle_timeout(peer_.clock->now()); !s) {
    co_return fail("WebRTC timeout: " + s.error());
  }
  co_return Status{};
}

net::awaitable<Status> PeerDriver::on_datagram(const DatagramIn& in) {
  // Larger than any datagram of ours or the viewer's (Windows reports the cut as an error).
  if (in.error == asio::error::message_size) co_return Status{};
  if (in.error) co_return fail("UDP receive: " + in.error.message());
  rtc::ByteView bytes(buffer_.data(), in.size);
  auto kind = rtc::classify_datagram(bytes);
  if (!kind) co_return fail("UDP packet from " + endpoint_text(in.source) + ": " + kind.error());
  rtc::Receive receive{to_rtc(in.source), peer_.local, *kind, bytes};
  if (auto s = stack().handle_receive(peer_.clock->now(), receive); !s) {
    co_return fail("WebRTC input: " + s.error());
  }
  co_return Status{};
}

Status PeerDriver::input_relayed(const turn::RelayDatagram& datagram) {
  auto kind = rtc::classify_datagram(datagram.payload);
  if (!kind) {
    return fail("TURN datagram from " + endpoint_text(datagram.peer) + ": " + kind.error());
  }
  rtc::Receive receive{to_rtc(datagram.peer), *relayed_, *kind, datagram.payload};
  if (auto s = stack().handle_receive(peer_.clock->now(), receive); !s) {
    return fail("WebRTC input: " + s.error());
  }
  return {};
}

net::awaitable<Status> PeerDriver::on_relay_frame(RelayFrameIn in) {
  if (!in.frame) co_return fail("TURN receive: " + turn::to_string(in.frame.error()));
  turn::TurnAllocation& allocation = *peer_.allocation;
  if (auto datagram = turn::decode_relay_frame(*in.frame, allocation.channel_peers)) {
    co_return input_relayed(*datagram);
  }
  // A late answer to one of our requests still carries a fresh nonce or lifetime.
  turn::note_late_answer(allocation, *in.frame, turn::Clock::now());
  co_return Status{};
}

net::awaitable<Status> PeerDriver::feed_backlog() {
  turn::TurnAllocation& allocation = *peer_.allocation;
  for (const turn::Bytes& frame : turn::take_backlog(allocation)) {
    auto datagram = turn::decode_relay_frame(frame, allocation.channel_peers);
    if (!datagram) continue;
    if (auto s = input_relayed(*datagram); !s) co_return s;
  }
  // The stack may want to answer at once; its timer may have moved too.
  co_return co_await drain();
}

net::awaitable<Status> PeerDriver::on_stack_event(rtc::Event event) {
  if (std::holds_alternative<rtc::Connected>(event)) {
    log_line("WebRTC connected");
  } else if (auto* ice = std::get_if<rtc::IceStateChanged>(&event)) {
    // The stack may recover; the session goes on meanwhile.
    if (ice->state == rtc::IceState::disconnected) {
      log_line("WebRTC ICE disconnected (waiting for recovery)");
    }
    // Past this the stack closes its channels, which ends the peer below.
    if (ice->state == rtc::IceState::failed) consent_expired_ = true;
  } else if (auto* opened = std::get_if<rtc::ChannelOpen>(&event)) {
    if (closing_ || !takes_session_channel(channel(), opened->label, stack().channel(opened->id))) {
      co_return Status{};
    }
    SessionChannel& c = channel();
    c.id = opened->id;
    c.open = true;
    // A new channel is a new stream of message ids from the viewer.
    c.reassembler = Reassembler{};
    PeerEvent event{PeerEvent::ChannelOpen{}};
    co_return co_await send_event(std::move(event));
  } else if (auto* data = std::get_if<rtc::ChannelData>(&event)) {
    co_return co_await on_channel_data(std::move(*data));
  } else if (auto* ahead = std::get_if<rtc::ChannelDataAhead>(&event)) {
    co_return co_await on_data_ahead(std::move(*ahead));
  } else if (auto* closed = std::get_if<rtc::ChannelClose>(&event)) {
    SessionChannel& c = channel();
    if (!c.id || *c.id != closed->id) co_return Status{};
    c.open = false;
    c.id.reset();
    if (closing_) co_return Status{};
    PeerEvent event{PeerEvent::Ended{consent_expired_ ? "WebRTC ICE consent expired"
                                                      : "viewer closed the data channel"}};
    co_return co_await send_event(std::move(event));
  }
  co_return Status{};
}

net::awaitable<Status> PeerDriver::on_channel_data(rtc::ChannelData data) {
  SessionChannel& c = channel();
  // While closing, the session no longer reads what the viewer says.
  if (closing_ || !data.binary || !c.id || *c.id != data.id) co_return Status{};
  ChunkPushResult pushed = push_chunk(c.reassembler, data.bytes);
  if (auto* error = std::get_if<ChunkError>(&pushed)) {
    log_line("dropped data-channel chunk: " + error->text);
    co_return Status{};
  }
  auto* message = std::get_if<ReassembledMessage>(&pushed);
  if (!message || message->kind != ChunkKind::Json) co_return Status{};
  PeerEvent event{PeerEvent::Message{std::string(message->bytes.begin(), message->bytes.end())}};
  co_return co_await send_event(std::move(event));
}

net::awaitable<Status> PeerDriver::on_data_ahead(rtc::ChannelDataAhead data) {
  const SessionChannel& c = channel();
  if (closing_ || !c.id || *c.id != data.id) co_return Status{};
  // A reassembler of its own: the channel's must see each chunk once and in order.
  Reassembler alone;
  ChunkPushResult pushed = push_chunk(alone, data.bytes);
  auto* message = std::get_if<ReassembledMessage>(&pushed);
  if (!message || message->kind != ChunkKind::Json) co_return Status{};
  PeerEvent event{
      PeerEvent::MessageAhead{std::string(message->bytes.begin(), message->bytes.end())}};
  co_return co_await send_event(std::move(event));
}

net::awaitable<Status> PeerDriver::send_event(PeerEvent event) {
  auto [ec] =
      co_await link_.events->async_send(net::error_code{}, std::move(event), net::use_tuple);
  if (ec) co_return fail("the room task stopped listening");
  co_return Status{};
}

}  // namespace ra::webrtc
