/*
 * Stands in for the input sink and the last-input source in memory. Blocks are copied, since
 * deliver clears its buffer after sending.
 */
#include "inject/input_fake.hpp"

namespace ra {

void FakeInputSink::send(std::span<const InputRecord> records) {
  calls.emplace_back(records.begin(), records.end());
}

std::vector<InputRecord> FakeInputSink::all() const {
  std::vector<InputRecord> out;
  for (const auto& call : calls) out.insert(out.end(), call.begin(), call.end());
  return out;
}

std::optional<Instant> FakeLastInput::last_local_input() {
  ++queries;
  return last;
}

}  // namespace ra
