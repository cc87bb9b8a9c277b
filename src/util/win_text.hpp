#pragma once

#include <string>
#include <string_view>

namespace ra {

// UTF-8 as the wide text Win32 calls take.
std::wstring wide_text(std::string_view text);

// The system's own text for a Win32 error code (GetLastError), on one line.
std::string win_error_text(unsigned long code);

// The system's own text for a COM or Windows Runtime HRESULT, with its hexadecimal code.
std::string hresult_text(long hr);

// The text of the calling thread's last Win32 error.
std::string last_win_error();

}  // namespace ra
