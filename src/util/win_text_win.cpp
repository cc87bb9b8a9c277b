/*
 * Turns Win32 and COM error codes into UTF-8 messages, and UTF-8 into wide strings. Both kinds of
 * code go through system_text, and the number stands alone when the system has no text for it.
 */
#include <windows.h>

#include <cstdio>

#include "util/text.hpp"
#include "util/win_text.hpp"

namespace ra {

std::wstring wide_text(std::string_view text) {
  std::u16string units = utf16_from_utf8(text);
  // wchar_t is 16 bits wide on Windows, so each UTF-16 unit maps to one element.
  return std::wstring(units.begin(), units.end());
}

namespace {

// The system's text for a message code, on one line; empty when it has none.
std::string system_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address through this argument, hence the
  // cast and the LocalFree below. Inserts stay unexpanded, since no arguments are passed for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    text = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length),
                           true)
               .value_or("");
  }
  if (buffer) LocalFree(buffer);
  // The system's texts end in a period and a line break.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string win_error_text(unsigned long code) {
  const std::string text = system_text(code);
  std::string number = "os error " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}

std::string hresult_text(long hr) {
  // Room for "0x", eight digits and the terminator.
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr) & 0xFFFFFFFFul);
  const std::string text = system_text(static_cast<unsigned long>(hr));
  const std::string number = "HRESULT " + std::string(hex);
  return text.empty() ? number : text + " (" + number + ")";
}

std::string last_win_error() {
  // Call this before any other Win32 call, which may overwrite the thread's error code.
  return win_error_text(GetLastError());
}

}  // namespace ra
