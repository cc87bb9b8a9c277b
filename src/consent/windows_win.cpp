#include <windows.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "consent/window.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

// One open window, owned by its thread; freed on WM_NCDESTROY.
struct Win32WindowState final : WindowUi {
  std::shared_ptr<WindowSlot> slot;
  std::unique_ptr<WindowProcedure> procedure;
  std::vector<HWND> controls;
  HBRUSH background = nullptr;

  void set_text(std::size_t control, std::string_view text) override {
    SetWindowTextW(controls.at(control), wide_text(text).c_str());
  }
};

Win32WindowState* state_of(HWND window) {
  return reinterpret_cast<Win32WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Win32WindowState* state = state_of(window);
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND:
      if (state->procedure->command(LOWORD(wparam), *state)) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      state->procedure->close();
      break;
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wparam), &area, state->background);
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      // Labels sit on the window's own colour rather than the system's dialog grey.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(state->background);
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DeleteObject(state->background);
      delete state;
      break;
    default:
      if (message >= WM_APP && message <= 0xBFFF) {
        state->procedure->app_message(message, *state);
        return 0;
      }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void name_thread(const std::string& name) {
  // Present from Windows 10 1607; looked up so that older systems still start the window.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), wide_text(name).c_str());
}

HFONT make_font(const FontSpec& font) {
  return CreateFontW(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, wide_text(font.face).c_str());
}

// Creates the window and its controls; on success the window is shown, published and its
// state belongs to it.
Status create_window(const WindowSpec& layout, std::unique_ptr<Win32WindowState> state,
                     std::vector<HFONT>& fonts) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!instance) return fail("GetModuleHandleW: " + last_win_error());

  const std::wstring class_name = wide_text(layout.class_name);
  WNDCLASSW window_class{};
  window_class.style = layout.class_style;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The background is painted from the window's state (WM_ERASEBKGND): a class brush
  // would outlive the first window of a class that later windows share.
  window_class.lpszClassName = class_name.c_str();
  // A second window of the same kind in one process finds its class registered already.
  if (!RegisterClassW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("RegisterClassW failed");
  }

  Size screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  Rect place = window_rect(layout, screen);
  HWND window = CreateWindowExW(layout.ex_style, class_name.c_str(),
                                wide_text(layout.title).c_str(), layout.style, place.x, place.y,
                                place.width, place.height, nullptr, nullptr, instance, nullptr);
  if (!window) {
    return fail("CreateWindowExW: " + last_win_error());
  }

  HWND default_button = nullptr;
  for (const auto& control : layout.controls) {
    const wchar_t* kind = control.kind == ControlSpec::Kind::Button ? L"BUTTON" : L"STATIC";
    HWND child = CreateWindowExW(
        0, kind, wide_text(control.text).c_str(), control.style, control.rect.x, control.rect.y,
        control.rect.width, control.rect.height, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
    if (!child) {
      Status failed = fail("CreateWindowExW (" + control.what + "): " + last_win_error());
      DestroyWindow(window);
      return failed;
    }
    HFONT font = nullptr;
    if (control.font) {
      font = make_font(*control.font);
      if (font) fonts.push_back(font);
    }
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    state->controls.push_back(child);
    if (control.kind == ControlSpec::Kind::Button && (control.style & win::bs_defpushbutton)) {
      default_button = child;
    }
  }

  const Rgb& bg = layout.background;
  state->background = CreateSolidBrush(RGB(bg.r, bg.g, bg.b));
  auto* owned = state.release();
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned));
  // The window was visible from its creation and erased before it had its state.
  InvalidateRect(window, nullptr, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  // The safe answer is the one Enter gives.
  if (default_button) SetFocus(default_button);
  owned->slot->window.store(window);
  return {};
}

void run_window(const WindowSpec& layout, std::shared_ptr<WindowSlot> slot,
                std::unique_ptr<WindowProcedure> procedure,
                const std::function<void(Status)>& opened) {
  name_thread(layout.thread_name);
  auto state = std::make_unique<Win32WindowState>();
  state->slot = slot;
  state->procedure = std::move(procedure);
  std::vector<HFONT> fonts;
  Status created = create_window(layout, std::move(state), fonts);
  if (!created) {
    opened(created);
    return;
  }
  // Last: a window that opened too late is closed again through a posted message.
  opened({});
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  slot->window.store(nullptr);
  for (HFONT font : fonts) DeleteObject(font);
}

class Win32Windows final : public WindowSystem {
 public:
  Result<int> message_box(const MessageBoxSpec& box) override {
    int answer =
        MessageBoxW(nullptr, wide_text(box.text).c_str(), wide_text(box.title).c_str(), box.flags);
    if (answer == 0) return fail("MessageBoxW: " + last_win_error());
    return answer;
  }

  Status open(WindowSpec layout, std::shared_ptr<WindowSlot> slot,
              std::unique_ptr<WindowProcedure> procedure,
              std::function<void(Status)> opened) override {
    try {
      std::thread([layout = std::move(layout), slot = std::move(slot),
                   procedure = std::move(procedure), opened = std::move(opened)]() mutable {
        run_window(layout, std::move(slot), std::move(procedure), opened);
      }).detach();
    } catch (const std::system_error& e) {
      return fail(e.what());
    }
    return {};
  }

  void post(const std::shared_ptr<WindowSlot>& slot, unsigned message) override {
    // A failed post means the window is already gone, which is what the session wanted.
    if (auto* window = static_cast<HWND>(slot->window.load())) {
      PostMessageW(window, message, 0, 0);
    }
  }
};

}  // namespace

WindowSystem& window_system() {
  static Win32Windows windows;
  return windows;
}

}  // namespace ra
