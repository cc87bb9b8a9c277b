#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ra {

// The most clipboard text brought over in either direction, in UTF-8 bytes.
inline constexpr std::size_t max_clipboard_bytes = 1048576;

enum class ClipboardError { Unavailable, ImageUnsupported, TooLarge, Failed };

// "unsupported", "too_large" or "internal".
std::string_view error_code(ClipboardError error);
// What the viewer is told when reading or writing failed.
std::string_view reading_text(ClipboardError error);
std::string_view writing_text(ClipboardError error);

using ClipboardText = std::variant<std::string, ClipboardError>;

// The local clipboard as the batch handler sees it: text only.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // UTF-8 text of at most max_clipboard_bytes.
  virtual ClipboardText get_text() = 0;
  // Nothing on success.
  virtual std::optional<ClipboardError> set_text(std::string_view text) = 0;
};

}  // namespace ra
