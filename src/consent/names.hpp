#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The members of the House's announcement that may name it, in the order they are tried.
inline constexpr std::array<std::string_view, 5> house_name_members = {
    "name", "display_name", "display", "subject", "handle"};

// The first of the House's string members (in house_name_members order; nothing where the
// member is missing or not a string) that still has text after the display-text rule.
std::optional<std::string> announced_house_name(
    const std::vector<std::optional<std::string>>& members);
// The same, or "the person helping you" when the House gave no usable name.
std::string house_display_name(const std::vector<std::optional<std::string>>& members);

}  // namespace ra
