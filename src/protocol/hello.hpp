#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"
#include "protocol/records.hpp"

namespace ra {

// The operating system and CPU the hello reports.
struct BuildTarget {
  std::string os;    // "windows" or "linux"
  std::string arch;  // "x86_64", "aarch64", ...
};

// The target this program was built for.
BuildTarget this_build();

// COMPUTERNAME, else HOSTNAME, else "veskos-agent".
std::string host_name();
std::string host_name(const std::optional<std::string>& computername,
                      const std::optional<std::string>& hostname);

// 16 lower-case hex digits of SipHash-1-3 (zero keys) over the name's bytes and 0xFF.
std::string agent_id(std::string_view name);

// The caller passes the screen size already defaulted.
Hello build_hello(std::string_view host_name, std::uint32_t width, std::uint32_t height,
                  const BuildTarget& target = this_build());

// The hello as written, fields in declared order.
Json hello_json(const Hello& hello);

// The screen as a generic object, as the geometry message carries it.
Json screen_json(const Screen& screen);

// The value of an environment variable as UTF-8; nothing when unset or not text.
std::optional<std::string> environment_text(const char* name);

}  // namespace ra
