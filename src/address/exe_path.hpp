#pragma once

#include <optional>
#include <string>

namespace ra {

#ifdef _WIN32
inline constexpr const char* path_separators = "\\/";
#else
inline constexpr const char* path_separators = "/";
#endif

// The running executable's full path as UTF-8 (invalid sequences replaced), or nothing.
std::optional<std::string> executable_path();

}  // namespace ra
