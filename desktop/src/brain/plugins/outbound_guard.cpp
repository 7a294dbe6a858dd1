#include "brain/plugins/outbound_guard.hpp"

#include <boost/asio/ip/address.hpp>

#include "common/text.hpp"

namespace cvn::plugins {

namespace ip = boost::asio::ip;

bool OutboundGuardSettings::is_test_origin(std::string_view scheme, std::string_view host,
                                           std::uint16_t port) const {
  for (const auto& o : public_test_origins)
    if (common::ascii_lower(scheme) == o.scheme && host == o.host && port == o.port) return true;
  return false;
}

namespace {

bool allowed_v4(const ip::address_v4::bytes_type& b, bool allow_loopback) {
  const int a = b[0], c = b[1];
  if (a == 0 || a == 10) return false;
  if (a == 100 && c >= 64 && c <= 127) return false;
  if (a == 127) return allow_loopback;
  if (a == 169 && c == 254) return false;
  if (a == 172 && c >= 16 && c <= 31) return false;
  if (a == 192 && c == 168) return false;
  return a < 224;
}

bool allowed_v6(const ip::address_v6& v6, bool allow_loopback) {
  const auto b = v6.to_bytes();
  const auto group = [&](int i) { return (b[2 * i] << 8) | b[2 * i + 1]; };
  if (v6.is_unspecified()) return false;
  if (v6.is_loopback()) return allow_loopback;
  const auto embedded = [&] { return ip::address_v4::bytes_type{b[12], b[13], b[14], b[15]}; };
  const bool first_five_zero = group(0) == 0 && group(1) == 0 && group(2) == 0 && group(3) == 0 && group(4) == 0;
  if (first_five_zero && (group(5) == 0xffff || group(5) == 0)) return allowed_v4(embedded(), allow_loopback);
  if (group(0) == 0x0064 && group(1) == 0xff9b && group(2) == 0 && group(3) == 0 && group(4) == 0 &&
      group(5) == 0)
    return allowed_v4(embedded(), allow_loopback);
  const int g = group(0);
  if ((g & 0xfe00) == 0xfc00 || (g & 0xffc0) == 0xfe80 || g >= 0xff00) return false;
  // Ranges that tunnel to or translate addresses we cannot judge, and the
  // old site-local block that some stacks still route privately.
  if (g == 0x2002) return false;                                // 6to4
  if (g == 0x2001 && group(1) == 0) return false;               // Teredo
  if ((g & 0xffc0) == 0xfec0) return false;                     // site-local
  if (g == 0x0064 && group(1) == 0xff9b && group(2) == 0x0001) return false;  // local NAT64
  return true;
}

}  // namespace

bool is_allowed_outbound_ip(std::string_view address, bool allow_loopback) {
  if (address.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  const auto a = ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (a.is_v4()) return allowed_v4(a.to_v4().to_bytes(), allow_loopback);
  return allowed_v6(a.to_v6(), allow_loopback);
}

}  // namespace cvn::plugins
