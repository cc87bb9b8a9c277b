#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "consent/consent_mode.hpp"
#include "desktop/desktop.hpp"
#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra {

struct ServeArgs {
  std::string url;
  std::string grant;
  std::optional<std::string> jpeg;
  ConsentMode consent = ConsentMode::Prompt;
};

// How long the session waits for the welcome and for traffic, and how often it reports.
struct ServeTimings {
  std::chrono::steady_clock::duration welcome = std::chrono::seconds(10);
  std::chrono::steady_clock::duration silence = std::chrono::seconds(30);
  std::chrono::steady_clock::duration stats = std::chrono::seconds(5);
  // How often a viewer that follows the monitors has their layout looked at again.
  std::chrono::steady_clock::duration monitors = std::chrono::seconds(2);
};

// Streams to one viewer through a WebSocket relay until a stop reason (success) or a
// failure.
net::awaitable<Status> serve_session(ServeArgs args, Desktop desktop,
                                     ServeTimings timings = {});

// The serve mode entry: runs the session on a runtime of its own and blocks until it ends.
Status run_serve(const std::string& url, const std::string& grant,
                 const std::optional<std::string>& jpeg, ConsentMode consent);

}  // namespace ra
