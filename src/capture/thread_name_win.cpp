#include <windows.h>

#include <string>

#include "capture/thread_name.hpp"

namespace ra {

void name_this_thread(const char* name) {
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace ra
