#include "context/scopes.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "context/authority.hpp"

namespace cvn::context {
namespace {

CommandAuthority make_authority() {
  return CommandAuthority(ManifestTable{}, make_allowed_grants().value(), GrantMap{}, make_command_scopes(),
                          make_global_scopes(), true);
}

std::vector<const CommandGrant*> admit(const CommandAuthority& a, std::string_view key, std::string_view webview) {
  auto admission = a.admit_call(key, "main", webview, CallerOrigin::own());
  EXPECT_TRUE(admission) << key;
  return admission.value_or(std::vector<const CommandGrant*>{});
}

TEST(Scopes, TablesHoldTheRulesOfBothFacilities) {
  auto command = make_command_scopes();
  ASSERT_EQ(command.size(), 5u);
  for (const auto& [key, rule] : command) {
    ASSERT_EQ(rule.allow.size(), 6u) << key;
    EXPECT_EQ(rule.allow[0].at("url"), "http://*");
    EXPECT_EQ(rule.allow[5].at("url"), "https://*:*/*");
    EXPECT_EQ(rule.allow[0].as_object().size(), 1u);
    EXPECT_TRUE(rule.deny.empty());
  }
  auto global = make_global_scopes();
  ASSERT_EQ(global.size(), 1u);
  const auto& opener = global.at("opener");
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[0].at("url"), "mailto:*");
  EXPECT_EQ(opener.allow[3].at("url"), "https://*");
  EXPECT_TRUE(opener.deny.empty());
}

TEST(Scopes, BeginningARequestChecksItsUrl) {
  auto authority = make_authority();
  auto grants = admit(authority, "http:fetch", "sidebar");
  ASSERT_EQ(grants.size(), 1u);
  struct Case {
    std::string_view url;
    bool admitted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/chat", true},
      {"https://example.com/path?q=1#frag", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://[::1]:9000/", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"ws://example.com/socket", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto status = authority.check_fetch(grants, c.url);
    if (c.admitted) {
      EXPECT_TRUE(status) << c.url << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.url;
      EXPECT_EQ(status.error(), "url not allowed on the configured scope: " + std::string(c.url));
    }
  }
  // Only the rule behind the admitting grant's key was converted.
  EXPECT_EQ(authority.cached_command_scopes(), 1u);
}

TEST(Scopes, ConcurrentFirstUsesConvertTheRuleOnce) {
  auto authority = make_authority();
  auto grants = admit(authority, "http:fetch", "main");
  std::vector<std::thread> threads;
  std::atomic<int> admitted = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) admitted += authority.check_fetch(grants, "https://example.com/x") ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 400);
  EXPECT_EQ(authority.cached_command_scopes(), 1u);
}

TEST(Scopes, OpeningAUrlTestsTheTextAsGiven) {
  auto authority = make_authority();
  auto grants = admit(authority, "opener:open_url", "main");
  struct Case {
    std::string_view url;
    std::optional<std::string_view> program;
    std::string_view error;  // empty: admitted
  };
  const Case cases[] = {
      {"https://example.com/a", std::nullopt, ""},
      {"http://example.com", std::nullopt, ""},
      {"mailto:someone@example.com", std::nullopt, ""},
      {"tel:+4930123456", std::nullopt, ""},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"HTTPS://example.com", std::nullopt, "Not allowed to open url HTTPS://example.com"},
      {"http:example.com", std::nullopt, "Not allowed to open url http:example.com"},
      {"http:/example.com", std::nullopt, "Not allowed to open url http:/example.com"},
      {" https://example.com", std::nullopt, "Not allowed to open url  https://example.com"},
      {"https://example.com", "firefox", "Not allowed to open url https://example.com with firefox"},
  };
  for (const auto& c : cases) {
    auto status = authority.check_open(grants, c.url, c.program);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.url << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.url;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

TEST(Scopes, DenyEntriesWinOverAllowEntries) {
  ScopeRule rule{http_scope_entries(), {boost::json::object{{"url", "https://blocked.example/*"}}}};
  auto compiled = compile_url_rule(rule);
  ASSERT_TRUE(compiled);
  EXPECT_TRUE(check_fetch_url({&*compiled}, "https://fine.example/x"));
  EXPECT_FALSE(check_fetch_url({&*compiled}, "https://blocked.example/x"));
  EXPECT_FALSE(check_fetch_url({}, "https://fine.example/x"));

  ScopeRule opener{opener_default_url_entries(), {boost::json::object{{"url", "https://blocked.example/*"}}}};
  EXPECT_TRUE(check_open_url({&opener}, "https://fine.example/x", std::nullopt));
  EXPECT_FALSE(check_open_url({&opener}, "https://blocked.example/x", std::nullopt));
}

}  // namespace
}  // namespace cvn::context
