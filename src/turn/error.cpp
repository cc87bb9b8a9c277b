/*
 * Turns a relay error into log text: I/O and protocol errors show their stored text, rejections
 * show only the numeric code.
 */
#include "turn/error.hpp"

namespace ra::turn {

std::string to_string(const TurnError& error) {
  switch (error.kind) {
    case TurnError::Kind::Io:
      return "I/O: " + error.text;
    case TurnError::Kind::Protocol:
      return "protocol: " + error.text;
    case TurnError::Kind::Rejected:
      return "server rejected the request (" + std::to_string(error.code) + ")";
    case TurnError::Kind::NoAnswer:
      break;
  }
  return "server did not answer";
}

}  // namespace ra::turn
