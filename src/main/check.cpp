#include "main/check.hpp"

namespace ra {

Status run_check() { return fail("check mode is not available in this build"); }

}  // namespace ra
