#include "switch/switch_address.hpp"

#include "util/text.hpp"

namespace ra {

Result<std::string> switch_base(std::string_view address) {
  std::string_view base = trim_space(address);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return fail("the switch address is empty");
  if (base.starts_with("http://") || base.starts_with("https://")) return std::string(base);
  return "https://" + std::string(base);
}

}  // namespace ra
