// Replies come from the switch, which we do not control. Any bytes must end in a body
// or one of the known failures: a body is valid UTF-8, the chunked decoder never yields
// more than it was given, and the session reader copes with whatever body came through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "switch/http_message.hpp"
#include "switch/redeem.hpp"
#include "util/text.hpp"

namespace {

bool is_reply_failure(std::string_view error) {
  return error == "the switch sent no http headers" || error == "the switch sent no http status" ||
         error == "bad chunk size" || error.starts_with("the switch answered ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto decoded = ra::decode_chunked(bytes);
  if (decoded ? decoded->size() > size : decoded.error() != "bad chunk size") std::abort();

  auto body = ra::parse_reply(bytes);
  if (!body) {
    if (!is_reply_failure(body.error())) std::abort();
    return 0;
  }
  if (!ra::decode_utf8(*body)) std::abort();
  auto session = ra::read_session_reply(*body);
  if (session && (session->handle.empty() || session->room.empty() || session->pass.empty())) {
    std::abort();
  }
  return 0;
}
