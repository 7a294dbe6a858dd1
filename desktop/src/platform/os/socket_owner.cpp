#include "platform/os/socket_owner.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace cvn::platform {

namespace {

// Addresses as the kernel prints them: 32-bit words in host order, hex.
bool is_loopback_or_any(const std::string& address) {
  if (address.size() == 8) return address == "00000000" || address.ends_with("7F");
  return address == "00000000000000000000000000000000" || address == "00000000000000000000000001000000" ||
         address == "0000000000000000FFFF00000100007F" || address == "0000000000000000FFFF000000000000";
}

void collect(const char* table, std::uint16_t port, std::vector<unsigned>& owners) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A") continue;  // not listening
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    unsigned long local_port = 0;
    try {
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    if (local_port != port || !is_loopback_or_any(local.substr(0, colon))) continue;
    owners.push_back(uid);
  }
}

}  // namespace

std::vector<unsigned> loopback_listener_owners(std::uint16_t port) {
  std::vector<unsigned> owners;
  collect("/proc/net/tcp", port, owners);
  collect("/proc/net/tcp6", port, owners);
  return owners;
}

}  // namespace cvn::platform
