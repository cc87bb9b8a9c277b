#include "selftest/selftest.hpp"

namespace ra {

Result<int> run_selftest(std::uint32_t, bool) {
  return fail("the self-test is not available in this build");
}

}  // namespace ra
