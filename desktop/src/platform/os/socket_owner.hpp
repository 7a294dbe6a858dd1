#pragma once
// Who owns a listening TCP socket on this computer, read from the kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6).
#include <cstdint>
#include <vector>

namespace cvn::platform {

// The user ids of the sockets listening on `port` at a loopback or any
// address (IPv4 and IPv6); empty when none is found.
std::vector<unsigned> loopback_listener_owners(std::uint16_t port);

}  // namespace cvn::platform
