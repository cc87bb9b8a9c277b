// Viewer input batches are outside input. Whatever parses must write back and parse
// again to the same events.
#include <cstdlib>

#include "protocol/input_batch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto batch = ra::parse_input_batch(bytes);
  const auto* events = std::get_if<std::vector<ra::InputEvent>>(&batch);
  if (events == nullptr) return 0;

  ra::Json written = ra::Json::array();
  for (const auto& event : *events) written.push(ra::input_event_json(event));
  const std::string again =
      ra::Json::record({{"type", "input"}, {"events", std::move(written)}}).dump();
  if (again.size() > ra::max_input_batch_bytes) return 0;
  auto reread = ra::parse_input_batch(again);
  const auto* reread_events = std::get_if<std::vector<ra::InputEvent>>(&reread);
  if (reread_events == nullptr || *reread_events != *events) std::abort();
  return 0;
}
