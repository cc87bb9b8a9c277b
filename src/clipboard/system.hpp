#pragma once

#include <memory>

#include "clipboard/clipboard.hpp"
#include "util/result.hpp"

namespace ra {

// The desktop's clipboard. Text written through it stays available to other
// applications for as long as the returned object lives.
Result<std::unique_ptr<ClipboardAccess>> open_clipboard();

}  // namespace ra
