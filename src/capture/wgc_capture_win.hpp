#pragma once

#include <windows.h>

#include <memory>

#include "capture/graphics_capture.hpp"

namespace ra {

// Windows Graphics Capture of `monitor`, asked through the WinRT ABI.
std::unique_ptr<GraphicsSystem> make_wgc_system(HMONITOR monitor);

}  // namespace ra
