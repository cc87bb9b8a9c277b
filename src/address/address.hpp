#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/percent.hpp"
#include "util/result.hpp"
#include "util/tls_settings.hpp"

namespace ra {

// The token carried by a file name such as "VeskOS-Remote-Agent-<token>.exe".
std::optional<std::string> token_from_name(std::string_view file_name);

// The token in the running executable's own file name.
std::optional<std::string> token_from_file_name();

// Builds the room socket URL from a base address and, when the base is only an origin,
// the house handle and room name; the result has passed check_room_url.
Result<std::string> room_url(std::string_view base, const std::optional<std::string>& handle,
                             const std::optional<std::string>& room_name);

// Plain ws:// is allowed only to a loopback host.
Status check_room_url(std::string_view url);

// The URL actually connected: the pass travels only in the query, as grant=.
std::string with_grant(std::string_view url, std::string_view pass);

// 64 hexadecimal digits, with tab, space, "-" and ":" allowed anywhere.
Result<Pin> parse_pin(std::string_view text);

}  // namespace ra
