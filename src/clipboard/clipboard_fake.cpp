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

void FakeInputTarget::apply(const InputEvent& event) {
  calls.push_back({event});
}

void FakeInputTarget::release_all() {
  calls.push_back({});
}

}  // namespace ra
