#pragma once

#include <optional>
#include <vector>

#include "inject/gate.hpp"
#include "inject/injector.hpp"

namespace ra {

// Keeps every call's records, one entry per call.
class FakeInputSink : public InputSink {
 public:
  void send(std::span<const InputRecord> records) override;
  std::vector<InputRecord> all() const;

  std::vector<std::vector<InputRecord>> calls;
};

// Answers with a settable instant and counts how often it was asked.
class FakeLastInput : public LastInputSource {
 public:
  std::optional<Instant> last_local_input() override;

  std::optional<Instant> last;
  int queries = 0;
};

}  // namespace ra
