/*
 * Only builds the advice text; the path stands in quotes so that one with spaces stays a single
 * netsh argument.
 */
#include "main/firewall.hpp"

namespace ra {

std::string firewall_advice(std::string_view exe) {
  return "no inbound 'VeskOS Remote Agent' firewall rule. If the viewer cannot connect, add it "
         "once from an elevated prompt:\n"
         "  netsh advfirewall firewall add rule name=\"VeskOS Remote Agent\" dir=in "
         "action=allow program=\"" +
         std::string(exe) + "\" enable=yes profile=any protocol=udp";
}

}  // namespace ra
