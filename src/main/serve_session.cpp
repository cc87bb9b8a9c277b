#include "main/serve_session.hpp"

namespace ra {

Status run_serve(const std::string&, const std::string&, const std::optional<std::string>&,
                 ConsentMode) {
  return fail("serve sessions are not available in this build");
}

}  // namespace ra
