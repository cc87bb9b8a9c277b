#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chunk/chunk.hpp"
#include "rtc/data_channels.hpp"
#include "webrtc/peer_link.hpp"
#include "webrtc/send_queue.hpp"

namespace ra::webrtc {

struct SessionChannel {
  std::optional<std::uint16_t> id;
  bool open = false;
  Reassembler reassembler;
  // Message ids keep counting across a reopened channel: chunks queued for the old one
  // are written to the new one, and their ids must not look older than the next messages.
  ChunkEncoder encoder;
  SendQueue queue;
};

// Only the first reliable, ordered "veskos-remote" channel carries the session: the
// chunk framing counts on every chunk arriving, in order.
bool takes_session_channel(const SessionChannel& state, std::string_view label,
                           const std::optional<rtc::ChannelConfig>& config);

}  // namespace ra::webrtc
