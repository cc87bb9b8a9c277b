#include "protocol/hello.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "util/hex.hpp"
#include "util/siphash.hpp"

namespace ra {

BuildTarget this_build() {
#ifdef _WIN32
  std::string os = "windows";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  std::string arch = "x86";
#elif defined(__arm__) || defined(_M_ARM)
  std::string arch = "arm";
#else
  std::string arch = "unknown";
#endif
  return {os, arch};
}

std::string host_name() {
  return host_name(environment_text("COMPUTERNAME"), environment_text("HOSTNAME"));
}

std::string host_name(const std::optional<std::string>& computername,
                      const std::optional<std::string>& hostname) {
  if (computername) return *computername;
  if (hostname) return *hostname;
  return "veskos-agent";
}

std::string agent_id(std::string_view name) {
  std::vector<std::uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0xFF);
  const std::uint64_t digest = siphash13(bytes);
  std::array<std::uint8_t, 8> big_endian;
  for (int i = 0; i < 8; ++i) big_endian[i] = static_cast<std::uint8_t>(digest >> (56 - 8 * i));
  return hex_lower(big_endian);
}

Hello build_hello(std::string_view host_name, std::uint32_t width, std::uint32_t height,
                  const BuildTarget& target) {
  Hello hello;
  hello.agent = AgentInfo{agent_id(host_name), std::string(host_name), target.os, target.arch};
  hello.screen.w = width;
  hello.screen.h = height;
  return hello;
}

Json hello_json(const Hello& hello) {
  Json caps = Json::array();
  for (const auto& cap : hello.caps) caps.push(cap);
  return Json::record({
      {"type", hello.type},
      {"version", hello.version},
      {"agent", Json::record({{"id", hello.agent.id},
                              {"name", hello.agent.name},
                              {"os", hello.agent.os},
                              {"arch", hello.agent.arch}})},
      {"screen", Json::record({{"w", hello.screen.w},
                               {"h", hello.screen.h},
                               {"scale", hello.screen.scale},
                               {"dpi", hello.screen.dpi},
                               {"monitor", hello.screen.monitor}})},
      {"caps", std::move(caps)},
      {"fps", hello.fps},
  });
}

Json screen_json(const Screen& screen) {
  return Json::object({{"w", screen.w},
                       {"h", screen.h},
                       {"scale", screen.scale},
                       {"dpi", screen.dpi},
                       {"monitor", screen.monitor}});
}

}  // namespace ra
