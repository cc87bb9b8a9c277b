#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace ra {

// A text message of the room socket after the hello, read into what the session acts on.
struct RoomMessage {
  enum class Type { Other, Hello, Offer, Answer, Ice, Bye, Join, Leave, Data, Error };
  Type type = Type::Other;
  std::optional<std::string> from_jti;    // when a string
  std::string subject = "?";              // join and leave
  std::optional<std::string> house_name;  // join: the display name the member gave
  std::optional<std::string> sdp;         // offer, when a non-empty string
  std::string candidate = "null";         // ice: the "candidate" value as JSON text
  std::string error = "error";            // error: the "error" text
  // data frames: the sender ("from_jti", else "from"), the encoding ("text" when absent)
  // and the payload
  std::optional<std::string> sender;
  std::optional<std::string> encoding;
  std::optional<std::string> payload;
};

// Text that is not a JSON object with a string "type" reads as Type::Other (ignored).
RoomMessage read_room_message(std::string_view text);

// Messages the agent sends to the room; members in ascending order of their names.
std::string answer_message(std::string_view to, std::string_view sdp);
std::string ice_message(std::string_view to, const Json& candidate);
std::string bye_message();
// A data frame: "text" with a contract message, "hex" with a picture. No "to" while the
// viewer is unknown.
std::string data_frame(std::string_view encoding, std::string_view payload,
                       const std::optional<std::string>& to);

}  // namespace ra
