#include <string>
#include <vector>

#include "main/dispatch.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "util/text.hpp"

namespace {

// Screen sizes, grabs, injected positions and window placement all in physical pixels on a
// scaled display. Looked up because Windows before 10 1703 lacks it; failure changes nothing.
void declare_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  declare_dpi_awareness();
  // Output lines end in "\n" on every system; text mode would turn it into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring_view arg(argv[i]);
    // An unpaired surrogate cannot become UTF-8; keep the bytes ill-formed so the
    // dispatcher rejects the argument with its usual message.
    args.push_back(ra::utf8_from_utf16(std::u16string_view(
                                       reinterpret_cast<const char16_t*>(arg.data()), arg.size()))
                       .value_or(std::string("\xFF")));
  }
  return ra::run_agent(args, ra::real_modes());
}
#else
#include <X11/Xlib.h>
#include <malloc.h>

namespace {

// Left to itself, glibc raises its mmap threshold to the size of the first big block freed: after
// the first frame (8 MB at 1920x1080) every later frame came from the capture thread's heap, which
// keeps each page it ever touched: at the peak of a session it held 7.5 MB beyond the three frames
// in use. Blocks of a screen's size (frames, the JPEG output buffer) get pages of their own, given
// back when freed; pictures, mostly well under 1 MiB, stay in the heap.
void keep_screen_buffers_out_of_the_heap() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A set threshold also ends glibc's tuning of the trim threshold, which would otherwise stay at
  // 128 KiB and give back the pages of each picture freed, only to fault them in for the next.
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  keep_screen_buffers_out_of_the_heap();
  // Capture, injection, the clipboard owner and the window thread each talk to X.
  XInitThreads();
  std::vector<std::string> args(argv + 1, argv + argc);
  return ra::run_agent(args, ra::real_modes());
}
#endif
