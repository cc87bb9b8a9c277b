#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra::net {

// A ws:// or wss:// address split for connecting.
struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"
  std::string host_header;
};

Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace ra::net
