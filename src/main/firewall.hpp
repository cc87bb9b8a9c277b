#pragma once

#include <string>
#include <string_view>

namespace ra {

// Tells the local person how to let WebRTC traffic in when the firewall has no inbound
// rule for us. Never fails and never changes the firewall.
void firewall_probe();

// The two advice lines (without the log prefix of the first) for the executable path.
std::string firewall_advice(std::string_view exe);

}  // namespace ra
