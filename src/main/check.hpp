#pragma once

#include "util/result.hpp"

namespace ra {

// Prints the hello, a picture header and the sample input batch in canonical form.
Status run_check();

}  // namespace ra
