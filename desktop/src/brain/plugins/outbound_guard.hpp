#pragma once
// The program's one check of an address taken from outside (a registry
// plugin, a sign-in server): is it an address on the public internet?
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::plugins {

// An origin that tests run on loopback and want treated as a public https
// target. Empty in the program; never filled from settings or the environment.
struct PublicTestOrigin {
  std::string scheme;  // "http"
  std::string host;    // "127.0.0.1"
  std::uint16_t port = 0;
};

struct OutboundGuardSettings {
  std::vector<PublicTestOrigin> public_test_origins;

  bool is_test_origin(std::string_view scheme, std::string_view host, std::uint16_t port) const;
};

// The range test on one IP address (text form; IPv6 without brackets). A
// text that is no IP address, or carries a zone id, is refused.
bool is_allowed_outbound_ip(std::string_view address, bool allow_loopback);

}  // namespace cvn::plugins
