#include "brain/plugins/secret_values.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

TEST(SecretValues, SecretLikeNames) {
  for (const char* name : {"X-Api-Key", "GITHUB_PAT", "Authorization", "login_cookie", "clientSecret", "monkey",
                           " Proxy-Authorization ", "oauth", "pwd", "db-pass", "MyAuth", "x-key!", "accessKey"})
    EXPECT_TRUE(is_secret_like_name(name)) << name;
  for (const char* name : {"keyboard_layout", "path", "name", "", "passage", "author", "ky"})
    EXPECT_FALSE(is_secret_like_name(name)) << name;
}

TEST(SecretValues, PlaceholderValues) {
  for (const char* v : {"", "   ", "${secret:X}", "a${input:Y}b", "${env:HOME}", "<token>", "<a>", " <your key> "})
    EXPECT_TRUE(is_placeholder_value(v)) << v;
  for (const char* v : {"<>", "abc", "<a", "a>", "$secret:X"}) EXPECT_FALSE(is_placeholder_value(v)) << v;
}

TEST(SecretValues, KeychainPlaceholdersAreReplacedOrTheFirstMissingNamed) {
  const std::map<std::string, std::string, std::less<>> keychain{{"MY_TOKEN", "xyz"}, {"B", "2"}};
  const SecretLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = keychain.find(name);
    if (it == keychain.end()) return std::nullopt;
    return it->second;
  };
  auto r = resolve_secret_placeholders({"--t=${secret:MY_TOKEN}!", "${secret:bad-name}", "${secret:B}${secret:B}",
                                        "${secret:", "${secret:}x"},
                                       lookup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{"--t=xyz!", "${secret:bad-name}", "22", "${secret:", "${secret:}x"}));
  auto missing = resolve_secret_placeholders({"${secret:B}", "a ${secret:NOPE} ${secret:ALSO}"}, lookup);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the key \"NOPE\" is not in the keychain");
  EXPECT_EQ(find_placeholders("${input:a-b} ${input:x}", input_placeholder_prefix).size(), 1u);
  EXPECT_TRUE(find_placeholders("${input:x", input_placeholder_prefix).empty());
}

TEST(SecretValues, SecretsInsideArguments) {
  struct Case {
    std::vector<std::string> args;
    std::vector<ArgumentSecret> found;
  };
  const std::vector<Case> cases = {
      {{"--api-key=abc", "--verbose"}, {{0, "api-key", 10, 13}}},
      {{"--api-key=", "x"}, {}},
      {{"--token", "v"}, {{1, "token", 0, 1}}},
      {{"--token", "--verbose"}, {}},
      {{"-p", "hunter2"}, {}},
      {{"--password", "pw", "--token", "t"}, {{1, "password", 0, 2}, {3, "token", 0, 1}}},
      {{"token: abc"}, {{0, "token", 7, 10}}},
      {{"token: //abc"}, {}},
      {{"my key!: v"}, {}},
      {{"postgres://u:pw@host/db"}, {{0, "postgres_password", 13, 15}}},
      {{"://u:pw@h"}, {{0, "password", 5, 7}}},
      {{"https://u@host", "https://u:@host", "https://h/a:b@c"}, {}},
      {{"--token=${secret:token}", "--key", "${secret:key}", "api_key: <your key>"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_argument_secrets(c.args), c.found) << c.args.front();
}

}  // namespace
}  // namespace cvn::plugins
