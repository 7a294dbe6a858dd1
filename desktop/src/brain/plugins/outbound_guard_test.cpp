#include "brain/plugins/outbound_guard.hpp"

#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

TEST(OutboundGuard, PublicAddressesOnly) {
  const char* refused[] = {"0.0.0.0",          "10.1.2.3",        "192.168.0.10",   "172.31.255.1",
                           "169.254.169.254",  "100.64.0.1",      "127.0.0.1",      "224.0.0.1",
                           "255.255.255.255",  "::",              "::1",            "::ffff:192.168.1.1",
                           "::10.0.0.1",       "64:ff9b::a00:1",  "fd00::1",        "fe80::1",
                           "ff02::1",          "fec0::1",         "2002:c000:0204::1", "2001:0:4136:e378::1",
                           "64:ff9b:1::808:808", "fe80::1%eth0",  "not an address", "8.8.8.8:53"};
  for (const char* a : refused) EXPECT_FALSE(is_allowed_outbound_ip(a, false)) << a;
  const char* allowed[] = {"100.128.0.1", "172.32.0.1", "192.0.2.1", "8.8.8.8", "64:ff9b::808:808",
                           "2001:db8::1", "2606:4700::1111", "::ffff:8.8.8.8"};
  for (const char* a : allowed) EXPECT_TRUE(is_allowed_outbound_ip(a, false)) << a;
  EXPECT_TRUE(is_allowed_outbound_ip("127.0.0.1", true));
  EXPECT_TRUE(is_allowed_outbound_ip("::1", true));
  EXPECT_TRUE(is_allowed_outbound_ip("::ffff:127.0.0.1", true));
}

TEST(OutboundGuard, TestOriginsAreExact) {
  OutboundGuardSettings s;
  EXPECT_FALSE(s.is_test_origin("http", "127.0.0.1", 8080));
  s.public_test_origins.push_back({"http", "127.0.0.1", 8080});
  EXPECT_TRUE(s.is_test_origin("HTTP", "127.0.0.1", 8080));
  EXPECT_FALSE(s.is_test_origin("https", "127.0.0.1", 8080));
  EXPECT_FALSE(s.is_test_origin("http", "127.0.0.1", 8081));
  EXPECT_FALSE(s.is_test_origin("http", "localhost", 8080));
}

}  // namespace
}  // namespace cvn::plugins
