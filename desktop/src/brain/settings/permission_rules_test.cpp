#include "brain/settings/permission_rules.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using enum PermissionDecision;

using cvn::test::J;

TEST(PermissionRules, ConfigurationValuesToRules) {
  std::vector<PermissionRule> rules;
  append_permission_rules("bash", J(R"({"git*":"allow","rm*":"deny","x":1,"y":"maybe"})"), rules);
  EXPECT_EQ(rules, (std::vector<PermissionRule>{{"bash", "git*", allow}, {"bash", "rm*", deny}}));
  append_permission_rules("bash", J(R"("ask")"), rules);
  EXPECT_EQ(rules.back(), (PermissionRule{"bash", "*", ask}));
  append_permission_rules("bash", J(R"("Allow")"), rules);
  append_permission_rules("bash", J("[\"allow\"]"), rules);
  EXPECT_EQ(rules.size(), 3u);

  EXPECT_EQ(parse_permission_rules(J(R"("deny")")), (std::vector<PermissionRule>{{"*", "*", deny}}));
  EXPECT_TRUE(parse_permission_rules(J(R"("Deny")")).empty());
  EXPECT_TRUE(parse_permission_rules(J("2")).empty());
  EXPECT_EQ(parse_permission_rules(J(R"({"run_command":"ask","navigate":{"*.bank.com":"deny","*":"allow"}})")),
            (std::vector<PermissionRule>{{"run_command", "*", ask},
                                         {"navigate", "*.bank.com", deny},
                                         {"navigate", "*", allow}}));
}

TEST(PermissionRules, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"READ_*", "read_page", true},
      {"re?d", "read", true},
      {"re?d", "rad", false},
      {"*", "a\nb", true},
      {"a*b", "a\nb", false},
      {"a*b", "axxb", true},
      {"a?b", "a\rb", false},
      {"a*", "a\u2028", false},
      {"abc***", "abc", true},
      {"", "", true},
      {"", "a", false},
      {"*.example.com", "shop.example.com", true},
      {"*.example.com", "example.com", false},
      {"*a*b", "xxaxxb", true},
      {"*ab", "aab", true},
      {"ÄB*", "äbc", true},
      {"?", "é", true},  // one character, two bytes
      {"bash", "bash2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(matches_wildcard(c.pattern, c.name), c.want);
  }
}

TEST(PermissionRules, LastMatchingRuleDecides) {
  const std::vector<PermissionRule> deny_bash_last = {{"*", "*", allow}, {"bash", "*", deny}};
  EXPECT_EQ(match_permission_rules(deny_bash_last, "bash", "x"), deny);
  EXPECT_EQ(match_permission_rules(deny_bash_last, "read_page", "x"), allow);
  const std::vector<PermissionRule> allow_all_last = {{"bash", "*", deny}, {"*", "*", allow}};
  EXPECT_EQ(match_permission_rules(allow_all_last, "bash", "x"), allow);
  EXPECT_EQ(match_permission_rules({}, "bash", "x"), ask);
  const std::vector<PermissionRule> by_target = {{"navigate", "*.bank.com", deny}};
  EXPECT_EQ(match_permission_rules(by_target, "navigate", "my.BANK.com"), deny);
  EXPECT_EQ(match_permission_rules(by_target, "navigate", "news.com"), ask);
}

TEST(PermissionRules, ModeDefaultsComeFirstSoExplicitRulesWin) {
  const auto ask_mode = default_permission_rules("ask");
  ASSERT_EQ(ask_mode.size(), 10u);
  EXPECT_EQ(ask_mode[0], (PermissionRule{"*", "*", allow}));
  EXPECT_EQ(ask_mode[1], (PermissionRule{"click", "*", ask}));
  EXPECT_EQ(ask_mode[9], (PermissionRule{"upload_image", "*", ask}));
  EXPECT_EQ(default_permission_rules("auto"), (std::vector<PermissionRule>{{"*", "*", allow}}));
  EXPECT_EQ(default_permission_rules("Ask").size(), 1u);

  // Which tools a mode and a `permission` value leave asked, in the order
  // defaults then parsed.
  const struct {
    const char* mode;
    const char* permission;
    std::vector<std::string> asked;
  } cases[] = {
      {"ask", "null", {"click", "navigate", "upload_image"}},
      {"ask", R"("allow")", {}},
      {"auto", "null", {}},
      {"auto", R"({"click":"ask"})", {"click"}},
      {"ask", R"({"navigate":{"*.bank.com":"deny","*":"allow"}})", {"click", "upload_image"}},
  };
  for (const auto& c : cases) {
    auto rules = default_permission_rules(c.mode);
    for (auto& r : parse_permission_rules(J(c.permission))) rules.push_back(std::move(r));
    std::vector<std::string> asked;
    for (std::string_view tool : {"click", "navigate", "upload_image", "read_file"})
      if (match_permission_rules(rules, tool, "www.bank.com") == ask) asked.emplace_back(tool);
    EXPECT_EQ(asked, c.asked) << c.mode << " " << c.permission;
  }
}

TEST(PermissionRules, SiteChoices) {
  const auto rules = site_permission_rules(J(R"({"a.com":"auto","b.com":"blocked","c.com":"ask",
                                                     "d.com":"Auto","e.com":1})"));
  ASSERT_EQ(rules.size(), 11u);
  EXPECT_EQ(rules[0], (PermissionRule{"*", "a.com", allow}));
  EXPECT_EQ(rules[1], (PermissionRule{"*", "b.com", deny}));
  EXPECT_EQ(rules[2], (PermissionRule{"click", "c.com", ask}));
  EXPECT_EQ(rules[10], (PermissionRule{"upload_image", "c.com", ask}));

  // "ask" on a site touches only the page actions there.
  std::vector<PermissionRule> policy = {{"*", "*", allow}};
  policy.insert(policy.end(), rules.begin(), rules.end());
  EXPECT_EQ(match_permission_rules(policy, "click", "c.com"), ask);
  EXPECT_EQ(match_permission_rules(policy, "read_page", "c.com"), allow);
  EXPECT_EQ(match_permission_rules(policy, "read_page", "b.com"), deny);

  // A list reads as positions.
  const auto from_list = site_permission_rules(J(R"(["auto"])"));
  EXPECT_EQ(from_list, (std::vector<PermissionRule>{{"*", "0", allow}}));
  EXPECT_TRUE(site_permission_rules(J("null")).empty());
}

}  // namespace
}  // namespace cvn::brain
