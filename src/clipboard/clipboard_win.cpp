/*
 * Reads and writes clipboard text through the Win32 API, converting between its UTF-16 and the
 * program's UTF-8. Each call opens the clipboard for itself and closes it on every return path
 * through OpenedClipboard, so nothing is held between calls.
 */
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "clipboard/system.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

// Opened for the length of one read or write; another program holding the clipboard makes
// it unavailable for now.
class OpenedClipboard {
 public:
  OpenedClipboard() : open_(OpenClipboard(nullptr) != 0) {}
  ~OpenedClipboard() {
    // Only a successful open may be paired with a close.
    if (open_) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// The caller must have the clipboard open. The data handle stays the clipboard's property, so it
// is unlocked here but not freed.
ClipboardText read_text() {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return ClipboardError::Unavailable;
  const auto* units = static_cast<const char16_t*>(GlobalLock(data));
  if (!units) return ClipboardError::Unavailable;
  // GlobalSize bounds the search, so a block without its zero is not read past its end.
  const std::size_t limit =
      std::min<std::size_t>(GlobalSize(data) / sizeof(char16_t), max_clipboard_bytes + 1);
  std::size_t length = 0;
  while (length < limit && units[length] != 0) ++length;
  ClipboardText result = ClipboardError::TooLarge;
  // Accepts text that ended at a zero, or a block that ran out below the cap. Reaching the cap
  // means over 1048576 units, and each unit takes at least one byte in UTF-8.
  if (length < limit || (length == limit && limit < max_clipboard_bytes + 1)) {
    std::string text = utf8_from_utf16(std::u16string_view(units, length), true).value_or("");
    // Checked again in bytes, since one unit can become up to three.
    if (text.size() <= max_clipboard_bytes) result = std::move(text);
  }
  GlobalUnlock(data);
  return result;
}

class WindowsClipboard final : public ClipboardAccess {
 public:
  ClipboardText get_text() override {
    OpenedClipboard clipboard;
    if (!clipboard) return ClipboardError::Unavailable;
    // Text is tried first, so a clipboard offering both text and an image yields the text.
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) return read_text();
    if (IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_BITMAP)) {
      return ClipboardError::ImageUnsupported;
    }
    return ClipboardError::Unavailable;
  }

  std::optional<ClipboardError> set_text(std::string_view text) override {
    if (text.size() > max_clipboard_bytes) return ClipboardError::TooLarge;
    std::u16string units = utf16_from_utf8(text);
    // CF_UNICODETEXT needs a terminating zero, and it counts towards the allocation: "hi" takes 3
    // units, 6 bytes.
    units.push_back(0);
    OpenedClipboard clipboard;
    if (!clipboard) return ClipboardError::Unavailable;
    if (!EmptyClipboard()) return ClipboardError::Unavailable;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(char16_t));
    if (!memory) return ClipboardError::Unavailable;
    void* target = GlobalLock(memory);
    if (!target) {
      GlobalFree(memory);
      return ClipboardError::Unavailable;
    }
    std::memcpy(target, units.data(), units.size() * sizeof(char16_t));
    GlobalUnlock(memory);
    // Once handed over, the memory belongs to the clipboard.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
      // A failed handover leaves the block with us, so it must be freed here.
      GlobalFree(memory);
      return ClipboardError::Unavailable;
    }
    return std::nullopt;
  }
};

}  // namespace

Result<std::unique_ptr<ClipboardAccess>> open_clipboard() {
  return std::unique_ptr<ClipboardAccess>(std::make_unique<WindowsClipboard>());
}

}  // namespace ra
