#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/hello.hpp"
#include "util/text.hpp"

namespace ra {

std::optional<std::string> environment_text(const char* name) {
  const std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_utf16(reinterpret_cast<const char16_t*>(value));
}

}  // namespace ra
