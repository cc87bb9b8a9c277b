#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "switch/switch_url.hpp"
#include "util/result.hpp"

namespace ra {

// The whole request, ready for one write; the connection closes after the reply.
std::string request_text(const SwitchUrl& url, std::string_view method,
                         std::optional<std::string_view> body);

// Undoes chunked transfer coding. A reply cut short inside a chunk keeps what arrived.
Result<std::string> decode_chunked(std::string_view body);

// The body of a complete reply read until close, when the status is 200.
Result<std::string> parse_reply(std::string_view reply);

}  // namespace ra
