#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra {

// Where one request to the switch goes.
struct SwitchUrl {
  bool tls = false;
  std::string host;  // an IPv6 literal without its brackets
  std::uint16_t port = 0;
  std::string path;  // always begins with "/", query included
};

Result<SwitchUrl> parse_switch_url(std::string_view text);

}  // namespace ra
