#pragma once

// The small surface every window backend (GTK, Win32, the test fake) implements. The
// windows themselves are described here in Win32 terms (styles, control ids, message-box
// flags and answers) so that the rules live in one place and each backend only hands
// them to its toolkit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ra {

namespace win {
// Message-box flags and answers.
inline constexpr std::uint32_t mb_ok = 0x0;
inline constexpr std::uint32_t mb_yesno = 0x4;
inline constexpr std::uint32_t mb_iconerror = 0x10;
inline constexpr std::uint32_t mb_iconwarning = 0x30;
inline constexpr std::uint32_t mb_defbutton2 = 0x100;
inline constexpr std::uint32_t mb_setforeground = 0x10000;
inline constexpr std::uint32_t mb_topmost = 0x40000;
inline constexpr int id_ok = 1;
inline constexpr int id_cancel = 2;
inline constexpr int id_yes = 6;
inline constexpr int id_no = 7;

// Window, class and control styles.
inline constexpr std::uint32_t cs_vredraw = 0x1;
inline constexpr std::uint32_t cs_hredraw = 0x2;
inline constexpr std::uint32_t ws_ex_topmost = 0x8;
inline constexpr std::uint32_t ws_ex_appwindow = 0x40000;
inline constexpr std::uint32_t ws_child = 0x40000000;
inline constexpr std::uint32_t ws_visible = 0x10000000;
inline constexpr std::uint32_t ws_caption = 0xC00000;
inline constexpr std::uint32_t ws_sysmenu = 0x80000;
inline constexpr std::uint32_t ws_tabstop = 0x10000;
inline constexpr std::uint32_t bs_defpushbutton = 0x1;

// Messages the session posts to its windows.
inline constexpr unsigned wm_close = 0x0010;
inline constexpr unsigned wm_app_connected = 0x8001;
inline constexpr unsigned wm_app_connecting = 0x8002;
}  // namespace win

struct MessageBoxSpec {
  std::string title;
  std::string text;
  std::uint32_t flags = 0;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A font made with CreateFontW; a control without one uses the stock GUI font.
struct FontSpec {
  int height = 0;
  int weight = 400;
  std::string face;
};

struct ControlSpec {
  enum class Kind { Label, Button };
  Kind kind = Kind::Label;
  int id = 0;
  std::string text{};
  Rect rect{};
  std::uint32_t style = 0;
  std::optional<FontSpec> font{};
  // Names the control in "CreateWindowExW ({what}): {error}".
  std::string what{};
};

enum class Placement { TopRight, Centered };

struct WindowSpec {
  std::string thread_name;
  std::string class_name;
  std::uint32_t class_style = win::cs_hredraw | win::cs_vredraw;
  Rgb background;
  std::string title;
  Size size;
  Placement placement = Placement::Centered;
  std::uint32_t ex_style = win::ws_ex_topmost | win::ws_ex_appwindow;
  std::uint32_t style = win::ws_visible | win::ws_caption | win::ws_sysmenu;
  std::vector<ControlSpec> controls;
};

// Where a window so described goes on a screen of this size.
Rect window_rect(const WindowSpec& layout, Size screen);

// The backend's view of an open window, handed to the procedure for posted messages.
class WindowUi {
 public:
  virtual ~WindowUi() = default;
  virtual void set_text(std::size_t control, std::string_view text) = 0;
};

// What a window does when the person or the session acts on it. Runs on the window's UI
// thread and is freed when the window is finally destroyed.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;
  // A button was pressed; true when the window is to be destroyed.
  virtual bool command(int id, WindowUi& ui) = 0;
  // The window was asked to close (caption button, Alt+F4, or the session's posted close);
  // it is destroyed right after.
  virtual void close() = 0;
  // A message the session posted, other than close.
  virtual void app_message(unsigned, WindowUi&) {}
};

// Shared between the session and the UI thread: the native window while it exists. The
// backend publishes it once the window is up and clears it when the window is gone.
struct WindowSlot {
  std::atomic<void*> window{nullptr};
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Shows a modal message box without owner and blocks until it is answered; the answer is
  // the id of the chosen button (id_yes, id_no, id_ok, ...).
  virtual Result<int> message_box(const MessageBoxSpec& box) = 0;

  // Creates the window on its UI thread. `opened` runs exactly once, on any thread: with
  // success once the window is shown and published in `slot`, or with the window's failure.
  // A failure returned here means the UI thread itself could not be started.
  virtual Status open(WindowSpec layout, std::shared_ptr<WindowSlot> slot,
                      std::unique_ptr<WindowProcedure> procedure,
                      std::function<void(Status)> opened) = 0;

  // Posts a message to the window in the slot; nothing happens when it is gone.
  virtual void post(const std::shared_ptr<WindowSlot>& slot, unsigned message) = 0;
};

// The windows of this platform.
WindowSystem& window_system();

}  // namespace ra
