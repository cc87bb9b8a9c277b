/*
 * Holds the help text as a single raw string literal, so line breaks and quotes appear exactly as
 * typed. The text starts right after the opening parenthesis, without a blank first line, and ends
 * with a newline.
 */
#include "main/usage.hpp"

namespace ra {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what lets other files link to it.
const std::string_view usage_text = R"(usage:
  remote-agent --help
    (customer remote help: mint a one-use code and wait for a House; the
     installed app opens this from the Start menu, or with no arguments)
  remote-agent --usage
  remote-agent --check
  remote-agent --selftest [--frames N] [--json]
  remote-agent --serve --url <wss://…> --grant <token> [--jpeg <path>] [--consent prompt|none]
  remote-agent --room <wss://…|…/v1/rooms/<h>/<r>/ws> --pass <ticket>
    [--handle <h> --room-name <r>] [--jpeg <path>] [--stun <host:port>]...
    [--turn-insecure | --turn-pin <sha256>] [--consent prompt|none]
  remote-agent --session <token> [--switch <https://…>] [--session-insecure]
    (or run VeskOS-Remote-Agent-<token>.exe; the token comes from the filename)
consent: prompt (default on Windows) asks the local person before joining;
         none is headless for tests and automation.
)";

}  // namespace ra
