#pragma once

#include <optional>
#include <string>

#include "consent/consent_mode.hpp"
#include "util/result.hpp"

namespace ra {

// Streams to one viewer through a WebSocket relay; blocks on its own runtime.
Status run_serve(const std::string& url, const std::string& grant,
                 const std::optional<std::string>& jpeg, ConsentMode consent);

}  // namespace ra
