#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.hpp"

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

}  // namespace ra
