#include "main/firewall.hpp"

namespace ra {

// Linux has no netsh and no Windows Firewall rule to look for.
void firewall_probe() {}

}  // namespace ra
