#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ra {

// Who will see the screen and which session it is, as shown to the local person.
struct ConsentNames {
  std::string name;
  std::string room;
};

// Makes outside text safe to show: each run of control characters becomes one space,
// the ends are trimmed, at most 80 characters are kept, and an empty result gives fallback.
std::string display_text(std::string_view raw, std::string_view fallback);

// Names for a room session: the subject when it has text, else the house of the room URL.
ConsentNames room_consent_names(std::string_view room_url,
                                const std::optional<std::string>& subject);

// Names for a serve session: the relay's host.
ConsentNames serve_consent_names(std::string_view relay_url);

}  // namespace ra
