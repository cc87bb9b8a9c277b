#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "inject/injector.hpp"

namespace ra {

// A clipboard held in memory; records the texts written to it.
class FakeClipboard : public ClipboardAccess {
 public:
  ClipboardText get_text() override;
  std::optional<ClipboardError> set_text(std::string_view text) override;

  ClipboardText content = ClipboardError::Unavailable;
  std::optional<ClipboardError> write_error;  // set_text fails with it when present
  std::vector<std::string> writes;
  int reads = 0;
};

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
