/*
 * Reads the monitor layout through Win32. The enumeration callback gathers raw rectangles into a
 * vector owned by list_monitors, and order_monitors turns that into the viewer's list, with the
 * primary size as the fallback for an empty one.
 */
#include <windows.h>

#include <string>
#include <string_view>

#include "inject/monitors.hpp"
#include "inject/screen.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM found) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A monitor whose details cannot be read is passed over; TRUE lets the enumeration go on to the
  // next.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  std::optional<std::string> name;
  const std::wstring_view device(info.szDevice);
  if (!device.empty()) name = utf8_from_utf16(std::u16string(device.begin(), device.end()), true);
  // RECT's right and bottom are exclusive, so plain differences give the size: left -1920 and
  // right 0 make x -1920, width 1920.
  reinterpret_cast<std::vector<FoundMonitor>*>(found)->push_back(
      {r.left, r.top, r.right - r.left, r.bottom - r.top,
       (info.dwFlags & MONITORINFOF_PRIMARY) != 0, std::move(name)});
  return TRUE;
}

}  // namespace

ScreenSize primary_screen_size() {
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  return {width >= 1 ? static_cast<std::uint32_t>(width) : 1920u,
          height >= 1 ? static_cast<std::uint32_t>(height) : 1080u};
}

std::vector<MonitorInfo> list_monitors() {
  std::vector<FoundMonitor> found;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&found));
  return order_monitors(found, std::nullopt, primary_screen_size());
}

DesktopRect desktop_area() {
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // GetSystemMetrics returns 0 on failure; the area then comes from the monitor list.
  if (width < 1 || height < 1) return bounding_rect(list_monitors());
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace ra
