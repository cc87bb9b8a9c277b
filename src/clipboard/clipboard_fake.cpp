/*
 * Serves reads from a settable value and logs writes; a refused write changes neither content nor
 * log.
 */
#include "clipboard/clipboard_fake.hpp"

namespace ra {

ClipboardText FakeClipboard::get_text() {
  ++reads;
  return content;
}

std::optional<ClipboardError> FakeClipboard::set_text(std::string_view text) {
  if (write_error) return write_error;
  writes.emplace_back(text);
  content = std::string(text);
  return std::nullopt;
}

}  // namespace ra
