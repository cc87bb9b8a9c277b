// Every JSON text from the viewer, the room and the switch goes through parse_json; the
// canonical writer must be stable on whatever it accepts.
#include <cstdlib>

#include "protocol/json_read.hpp"
#include "protocol/welcome.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = ra::parse_json({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  (void)ra::read_welcome(*value);
  (void)ra::read_welcome_lenient(*value);

  const std::string once = ra::json_from_value(*value).dump();
  auto reparsed = ra::parse_json(once);
  if (!reparsed) std::abort();
  if (ra::json_from_value(*reparsed).dump() != once) std::abort();
  return 0;
}
