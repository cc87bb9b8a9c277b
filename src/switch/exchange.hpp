#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra {

// One blocking request to the switch on a fresh connection: returns the body of a 200
// reply. With insecure set the switch's certificate is not checked at all. The timeout
// bounds every read and write (the TLS handshake included), not the connect.
Result<std::string> switch_exchange(std::string_view url_text, std::string_view method,
                                    std::optional<std::string_view> body, bool insecure,
                                    std::chrono::seconds timeout);

}  // namespace ra
