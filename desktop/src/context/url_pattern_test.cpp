#include "context/url_pattern.hpp"

#include <gtest/gtest.h>

#include "context/label_pattern.hpp"

namespace cvn::context {
namespace {

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},        {"main", "Main", false},     {"main", "main2", false},
      {"main", " main", false},      {"main", "", false},         {"tab-*", "tab-", true},
      {"tab-*", "tab-17", true},     {"tab-*", "tab-a/b", true},  {"tab-*", "tab17", false},
      {"tab-*", "Tab-1", false},     {"tab-*", "xtab-1", false},  {"tab-?", "tab-1", true},
      {"tab-?", "tab-12", false},    {"tab-[12]", "tab-2", true}, {"tab-[12]", "tab-3", false},
      {"tab-[!12]", "tab-3", true},  {"a\\*", "a\\b", true},      {"a\\*", "a*", false},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " ~ " << c.label;
  }
  for (std::string_view bad : {"", "tab-[12", "[!"}) EXPECT_FALSE(LabelPattern::compile(bad)) << bad;
}

TEST(UrlPattern, ConstructorStringsAgainstUrls) {
  struct Case {
    std::string_view pattern, url;
    bool match;
  };
  const Case cases[] = {
      // A host without a port: the scheme's default port only.
      {"https://*", "https://example.com", true},
      {"https://*", "https://example.com/a/b?q=1#top", true},
      {"https://*", "https://example.com:443/", true},
      {"https://*", "HTTPS://Example.COM/", true},
      {"https://*", "https://example.com:8443/", false},
      {"https://*", "http://example.com/", false},
      {"https://*", "https://user:pw@example.com/", true},
      {"http://*", "http://[::1]/x", true},
      {"http://*", "http://example.com:80/", true},
      {"http://*", "http://localhost:3000/", false},
      {"http://*", "ftp://example.com/", false},
      {"http://*", "pw://localhost/app/", false},
      {"http://*", "http:example.com", false},
      {"http://*", "not a url", false},
      // An explicit port wildcard, with and without a path.
      {"http://*:*", "http://127.0.0.1:8080/api/v1?x=y", true},
      {"https://*:*/*", "https://example.com:9/p", true},
      {"https://*:*/*", "https://example.com/", true},
      // Literal parts.
      {"https://example.com", "https://example.com/x", true},
      {"https://example.com", "https://example.org/x", false},
      {"https://*.example.com/api/*", "https://a.example.com/api/v", true},
      {"https://*.example.com/api/*", "https://a.example.com/web", false},
      {"http://*:8080", "http://h:8080/", true},
      {"http://*:8080", "http://h:8081/", false},
      {"https://*/?q=1", "https://h/?q=1", true},
      {"https://*/?q=1", "https://h/?q=2", false},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.url), c.match) << c.pattern << " ~ " << c.url;
  }
}

TEST(UrlPattern, RefusesSyntaxItDoesNotImplement) {
  for (std::string_view bad : {"*", "https:", "://x", "https://", "https://:id/", "https://*/(a|b)", "https://*/{x}",
                               "https://*/a+", "https://u@*", "https://[::1]/", "http://*:", "http://*:8x",
                               "https://*/\\*"})
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
}

TEST(Wildcard, StarsSpanAnyRunIncludingSlashes) {
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYbc"));
  EXPECT_FALSE(wildcard_match("a*b*c", "aXXbYY"));
  EXPECT_FALSE(wildcard_match("https://*", "HTTPS://a"));
  EXPECT_FALSE(wildcard_match("tel:*", "tel"));
}

}  // namespace
}  // namespace cvn::context
