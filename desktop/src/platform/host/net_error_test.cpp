#include "platform/host/net_error.hpp"

#include <gtest/gtest.h>

namespace cvn::host {
namespace {

TEST(NetError, MapsEngineErrorsToChromiumCodes) {
  struct Case {
    const char* domain;
    int code;
    int want;
  };
  const Case cases[] = {
      {"g-io-error-quark", 39, -102},        {"g-io-error-quark", 24, -118},
      {"g-io-error-quark", 38, -106},        {"g-io-error-quark", 37, -109},
      {"g-io-error-quark", 19, -3},          {"g-resolver-error-quark", 0, -105},
      {"g-resolver-error-quark", 1, -137},   {"WebKitNetworkError", 302, -3},
      {"WebKitNetworkError", 399, -2},       {"g-tls-error-quark", 2, -207},
      {"something-else", 5, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(chromium_net_error(c.domain, c.code), c.want) << c.domain << " " << c.code;
  EXPECT_EQ(chromium_cert_error(1), -202);
  EXPECT_EQ(chromium_cert_error(2), -200);
  EXPECT_EQ(chromium_cert_error(8), -201);
  const int any = chromium_cert_error(0);
  EXPECT_TRUE(any <= -200 && any >= -299);
}

}  // namespace
}  // namespace cvn::host
