#include "shell/external_link.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::shell {
namespace {

TEST(ExternalLink, WebAndMailLinksGoToTheSystemAndOthersAreRefused) {
  host::HeadlessHost host;
  rt::Runtime runtime;
  const std::vector<std::string> handed = {"https://example.org/a/b?q=1&r=two", "mailto:someone@example.org",
                                           "http://"};
  for (const auto& url : handed) {
    auto r = test::run_sync(runtime, open_external(host, url));
    EXPECT_TRUE(r) << url << ": " << r.error();
  }
  for (const std::string url : {"HTTPS://example.org/", " https://example.org/", "file:///etc/passwd",
                                "javascript:alert(1)", "example.org", "Mailto:x@example.org", ""}) {
    auto r = test::run_sync(runtime, open_external(host, url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), kExternalSchemeRefused) << url;
  }
  EXPECT_EQ(host.opened(), handed);
}

}  // namespace
}  // namespace cvn::shell
