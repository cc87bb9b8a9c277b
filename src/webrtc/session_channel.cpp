/*
 * Judges a channel without changing any state; one whose config is missing is refused like an
 * unordered one.
 */
#include "webrtc/session_channel.hpp"

namespace ra::webrtc {

bool takes_session_channel(const SessionChannel& state, std::string_view label,
                           const std::optional<rtc::ChannelConfig>& config) {
  return label == session_channel_label && !state.open && config && config->reliable && config->ordered;
}

}  // namespace ra::webrtc
