#pragma once

#include <memory>

#include "inject/gate.hpp"
#include "inject/injector.hpp"
#include "util/result.hpp"

namespace ra {

// The desktop's input queue: records are delivered as the local devices' own input.
Result<std::unique_ptr<InputSink>> open_input_sink();

// Watches the local person's physical keyboard and pointer, ignoring injected input.
Result<std::unique_ptr<LastInputSource>> open_local_input_watch();

}  // namespace ra
