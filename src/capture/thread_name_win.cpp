#include <windows.h>

#include <string>

#include "capture/thread_name.hpp"

namespace ra {

void name_this_thread(const char* name) {
  // Present from Windows 10 1607 on; looked up so that the program still starts on older
  // systems, where threads simply stay unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  set(GetCurrentThread(), wide.c_str());
}

}  // namespace ra
