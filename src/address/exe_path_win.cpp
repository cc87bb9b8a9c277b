/*
 * Asks Windows for the running executable's path, with a buffer that doubles until the path fits.
 */
#include <windows.h>

#include <vector>

#include "address/exe_path.hpp"
#include "util/text.hpp"

namespace ra {

std::optional<std::string> executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A path that was cut off returns the full buffer size, so only a smaller count is complete.
    if (n < buf.size()) return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), n),
                             true);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace ra
