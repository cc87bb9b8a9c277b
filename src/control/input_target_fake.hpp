#pragma once

#include <optional>
#include <vector>

#include "inject/injector.hpp"

namespace ra {

// Records what the batch handler asked of the injector, in order.
class FakeInputTarget : public InputTarget {
 public:
  // One apply, or a release all when it carries no event.
  struct Call {
    std::optional<InputEvent> event;
    bool operator==(const Call&) const = default;
  };

  void apply(const InputEvent& event) override;
  void release_all() override;

  std::vector<Call> calls;
};

}  // namespace ra
