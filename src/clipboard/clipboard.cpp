/*
 * Turns a ClipboardError into a short code and into a sentence for the viewer. The sentence
 * differs between reading and writing, while the code is the same for both.
 */
#include "clipboard/clipboard.hpp"

namespace ra {

std::string_view error_code(ClipboardError error) {
  switch (error) {
    case ClipboardError::Unavailable:
    case ClipboardError::ImageUnsupported:
      return "unsupported";
    case ClipboardError::TooLarge:
      return "too_large";
    case ClipboardError::Failed:
      return "internal";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new enumerator is not handled here.
  return "internal";
}

std::string_view reading_text(ClipboardError error) {
  switch (error) {
    case ClipboardError::Unavailable:
      return "the clipboard is not available on this host";
    case ClipboardError::ImageUnsupported:
      return "image clipboard is not available in this build";
    case ClipboardError::TooLarge:
      return "the clipboard text is too large to bring over";
    case ClipboardError::Failed:
      return "the clipboard could not be read";
  }
  return "the clipboard could not be read";
}

std::string_view writing_text(ClipboardError error) {
  switch (error) {
    case ClipboardError::Unavailable:
      return "the clipboard is not available on this host";
    case ClipboardError::ImageUnsupported:
      return "image clipboard is not available in this build";
    case ClipboardError::TooLarge:
      // The number is written out by hand and must change together with max_clipboard_bytes.
      return "clipboard text exceeds 1048576 bytes";
    case ClipboardError::Failed:
      return "the clipboard could not be written";
  }
  return "the clipboard could not be written";
}

}  // namespace ra
