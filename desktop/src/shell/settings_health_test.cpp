#include "shell/settings_health.hpp"

#include <gtest/gtest.h>

#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

struct Health : ::testing::Test {
  test::ShellApp s{false};
  void put(std::string_view items) { store::storage_set(*s.store, "local", json::parse(items).as_object()); }
  json::object report() { return build_settings_health(*s.store); }
  static const json::object& check(const json::object& r, std::size_t i) { return r.at("checks").at(i).as_object(); }
};

TEST_F(Health, EmptyStoreNeedsSetup) {
  auto r = report();
  EXPECT_EQ(r.at("score"), 45);
  EXPECT_EQ(r.at("level"), "setup");
  EXPECT_EQ(r.at("title"), "Finish your setup");
  EXPECT_EQ(r.at("provider"), "cloud");
  EXPECT_EQ(r.at("safeDefaultsNeeded"), false);
  EXPECT_EQ(r.at("platform"), "linux");
  EXPECT_EQ(json::value(check(r, 0)),
            json::parse(R"({"id":"provider","label":"AI provider","state":"warn",
              "detail":"Corvane Cloud still needs a sign-in, API key, or endpoint.","page":"providers","action":"Finish setup"})"));
  EXPECT_EQ(check(r, 1).at("detail"), "Using the provider's recommended default model.");
  EXPECT_EQ(check(r, 2).at("state"), "ok");
  EXPECT_EQ(check(r, 2).at("detail"), "Sensitive browser and system actions require confirmation.");
  EXPECT_EQ(check(r, 3).at("state"), "ok");
  EXPECT_EQ(json::value(check(r, 4)),
            json::parse(R"({"id":"plugins","label":"Plugins","state":"ok",
              "detail":"No external MCP connectors enabled; this is optional.","page":"plugins","action":"Manage plugins"})"));
  std::vector<std::string> keys;
  for (auto& kv : r) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "level", "title", "summary", "provider", "safeDefaultsNeeded",
                                            "checks", "platform"}));
}

TEST_F(Health, ScoresAndLevels) {
  struct Case {
    const char* items;
    std::int64_t score;
    const char* level;
  };
  const Case cases[] = {
      {R"({"cloudSession":{"accessToken":"t"}})", 100, "ready"},
      {R"({"cloudSession":{"accessToken":"t"},"settings":{"osAutomation":"auto"}})", 82, "attention"},
      {R"({"settings":{"provider":"custom","custom":{"baseUrl":"http://h"}}})", 85, "ready"},
      {R"({"settings":{"provider":"claude","keys":{"claude":"k"},"ragEnabled":false,"remoteControl":"on"}})", 93, "ready"},
      {R"({"settings":{"provider":" claude ","keys":{"claude":"k"},"permissionMode":"auto","osAutomation":"auto"}})", 77,
       "attention"},
      {R"({"settings":{"provider":"openai","openaiAuth":"chatgpt"},"chatgptAuth":{"access":"a"}})", 100, "ready"},
      {R"({"settings":{"provider":"openai","openaiAuth":"chatgpt","keys":{"openai":"k"}}})", 45, "setup"},
      {R"({"settings":{"provider":"gemini","geminiAuth":"google"},"googleAuth":{"access":" "}})", 45, "setup"},
      {R"({"settings":{"provider":"local","local":{"running":true}}})", 100, "ready"},
      {R"({"settings":{"provider":"local","local":{"running":"yes"}}})", 45, "setup"},
      {R"({"settings":{"provider":"cliagent"}})", 45, "setup"},
      {R"({"settings":{"provider":"mystery"}})", 45, "setup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    test::ShellApp fresh(false);
    store::storage_set(*fresh.store, "local", json::parse(c.items).as_object());
    auto r = build_settings_health(*fresh.store);
    EXPECT_EQ(r.at("score"), c.score);
    EXPECT_EQ(r.at("level"), c.level);
  }
}

TEST_F(Health, SafetyStatesWhatThePermissionPolicyDoes) {
  struct Case {
    const char* settings;
    const char* detail;
    const char* state;
    const char* page;
    bool safe_defaults_needed;
  };
  const Case cases[] = {
      {R"({})", "Sensitive browser and system actions require confirmation.", "ok", "permissions", false},
      {R"({"permissionMode":"ask"})", "Sensitive browser and system actions require confirmation.", "ok", "permissions",
       false},
      // Only "ask" makes browser actions ask: any other mode lets them run.
      {R"({"permissionMode":"allow"})", "Browser actions run automatically; system actions remain gated.", "ok",
       "permissions", true},
      {R"({"permissionMode":"auto"})", "Browser actions run automatically; system actions remain gated.", "ok",
       "permissions", true},
      {R"({"osAutomation":"off"})", "System control is off and sensitive browser actions ask first.", "ok",
       "permissions", false},
      {R"({"osAutomation":"off","permissionMode":"auto"})",
       "System control is off; browser actions run without confirmation.", "ok", "permissions", true},
      {R"({"osAutomation":"auto"})", "System actions can run without confirmation.", "warn", "behavior", true},
      {R"({"osAutomation":true,"permissionMode":"auto"})", "Browser and system actions can run without confirmation.",
       "warn", "behavior", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    test::ShellApp fresh(false);
    fresh.write_settings(c.settings);
    auto r = build_settings_health(*fresh.store);
    const auto& safety = check(r, 2);
    EXPECT_EQ(safety.at("detail"), c.detail);
    EXPECT_EQ(safety.at("state"), c.state);
    EXPECT_EQ(safety.at("page"), c.page);
    EXPECT_EQ(r.at("safeDefaultsNeeded"), c.safe_defaults_needed);
  }
}

TEST_F(Health, ModelMemoryAndPlugins) {
  put(R"({"settings":{"provider":"custom","custom":{"baseUrl":"http://h"},"ragEnabled":false},
          "mcpServers":[{"enabled":true},{"enabled":true},{"enabled":"true"},{"enabled":true}],
          "mcpStatus":{"a":{"state":"ready"},"b":{"state":"ready"},"c":{"state":"failed"}}})");
  auto r = report();
  EXPECT_EQ(json::value(check(r, 1)),
            json::parse(R"({"id":"model","label":"Model","state":"warn","detail":"Custom endpoints need an explicit model id.",
              "page":"models","action":"Choose model"})"));
  EXPECT_EQ(check(r, 3).at("state"), "info");
  EXPECT_EQ(check(r, 3).at("action"), "Enable memory");
  EXPECT_EQ(check(r, 4).at("detail"), "2 of 3 enabled connector(s) are ready.");
  EXPECT_EQ(check(r, 4).at("state"), "info");

  put(R"({"settings":{"provider":"claude","models":{"claude":" opus "}},"mcpServers":[{"enabled":true}],
          "mcpStatus":{"a":{"state":"ready"}}})");
  r = report();
  EXPECT_EQ(check(r, 1).at("detail"), "Using opus.");
  EXPECT_EQ(check(r, 4).at("detail"), "All 1 enabled connector(s) are ready.");
}

TEST_F(Health, ReadsTexts) {
  auto v = json::parse(R"({"a":{"b":"  x  ","n":3},"s":"t"})");
  EXPECT_EQ(read_settings_text(v, {"a", "b"}), "x");
  EXPECT_EQ(read_settings_text(v, {"a", "n"}), "");
  EXPECT_EQ(read_settings_text(v, {"s", "b"}), "");
  EXPECT_EQ(read_settings_text(v, {"missing"}), "");
  EXPECT_FALSE(has_text_field(nullptr, "a"));
  auto o = json::parse(R"({"a":" ","b":"x"})").as_object();
  EXPECT_FALSE(has_text_field(&o, "a"));
  EXPECT_TRUE(has_text_field(&o, "b"));
}

}  // namespace
}  // namespace cvn::shell
