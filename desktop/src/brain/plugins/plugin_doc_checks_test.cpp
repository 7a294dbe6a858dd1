#include "brain/plugins/plugin_doc_checks.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

UserPluginBinding binding(std::string id, std::string prefix) {
  UserPluginBinding b;
  b.id = std::move(id);
  b.prefix = std::move(prefix);
  b.catalog_id = "c";
  b.display_name = "Name";
  b.transport.value = HttpTransport{"https://x.test/mcp", {}, false};
  return b;
}

PluginCatalogItem custom(std::string id, std::string slug) {
  PluginCatalogItem i;
  i.id = std::move(id);
  i.slug = std::move(slug);
  i.transport.value = CloudTransport{"p"};
  return i;
}

PluginsDoc valid_doc() {
  PluginsDoc d;
  d.schema = 1;
  d.bindings = {binding("b1", "github"), binding("my.files", "my_files")};
  d.custom_items = {custom("custom:x", "x")};
  return d;
}

StdioTransport stdio(std::vector<std::string> args) {
  StdioTransport s;
  s.launch.program = "npx";
  s.launch.args = std::move(args);
  return s;
}

TEST(PluginDocumentChecks, TheFirstBrokenRuleIsNamedWithItsCodeFieldAndText) {
  using C = PluginErrorCode;
  struct Case {
    const char* what;
    std::function<void(PluginsDoc&)> change;
    C code;
    std::string field;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"101 bindings",
       [](PluginsDoc& d) {
         for (int i = 0; i < 99; ++i) d.bindings.push_back(binding(fmt::format("n{}", i), fmt::format("n{}", i)));
       },
       C::bad_input, "bindings", "At most 100 plugins can be connected."},
      {"201 custom items", [](PluginsDoc& d) { d.custom_items.resize(201, custom("y", "y")); }, C::bad_input,
       "customItems", "At most 200 custom plugins."},
      {"blank id", [](PluginsDoc& d) { d.bindings[1].id = "  "; }, C::bad_input, "id", "A plugin id is 1 to 128 bytes."},
      {"long id", [](PluginsDoc& d) { d.bindings[1].id = std::string(129, 'i'); }, C::bad_input, "id",
       "A plugin id is 1 to 128 bytes."},
      {"shared id", [](PluginsDoc& d) { d.bindings[1].id = "b1"; }, C::conflict, "id",
       "Two plugins share the id \"b1\"."},
      {"unusable prefix", [](PluginsDoc& d) { d.bindings[0].prefix = "Git"; }, C::bad_input, "slug",
       "\"Git\" is not a usable plugin name."},
      {"reserved prefix", [](PluginsDoc& d) { d.bindings[0].prefix = "studio"; }, C::bad_input, "slug",
       "\"studio\" is not a usable plugin name."},
      {"prefix taken", [](PluginsDoc& d) { d.bindings[1] = binding("b2", "github"); }, C::slug_taken, "slug",
       "Another plugin already uses \"github\"."},
      {"257 agents", [](PluginsDoc& d) { d.bindings[0].granted_agent_ids.resize(257); }, C::bad_input,
       "grantedAgentIds", "At most 256 employees per plugin."},
      {"513 tool rules",
       [](PluginsDoc& d) {
         for (int i = 0; i < 513; ++i) d.bindings[0].tool_rules[fmt::format("t{}", i)] = ToolRule::ask;
       },
       C::bad_input, "toolRules", "Too many tool rules."},
      {"price on the device", [](PluginsDoc& d) { d.bindings[0].price = CallPrice{5}; }, C::price_needs_site, "price",
       "Only a plugin that runs on the site can have a price."},
      {"price of 0 credits",
       [](PluginsDoc& d) {
         d.bindings[0].price = CallPrice{0};
         d.bindings[0].runs_on = RunsOn::site;
       },
       C::bad_input, "price", "A price is 1 to 1000 credits."},
      {"blank address", [](PluginsDoc& d) { d.bindings[0].transport.value = HttpTransport{" ", {}, false}; },
       C::bad_input, "url", "The address is empty."},
      {"33 headers",
       [](PluginsDoc& d) {
         HttpTransport h{"u", {}, false};
         for (int i = 0; i < 33; ++i) h.headers[fmt::format("h{}", i)] = ValueRef{};
         d.bindings[0].transport.value = h;
       },
       C::bad_input, "headers", "At most 32 headers entries."},
      {"plain secret header",
       [](PluginsDoc& d) {
         d.bindings[0].transport.value = HttpTransport{"u", {{"X-Api-Key", {ValueRef::Kind::literal, "k"}}}, false};
       },
       C::vault, "X-Api-Key", "\"X-Api-Key\" looks like a secret, so it is kept in the keychain, not in a file."},
      {"blank command", [](PluginsDoc& d) { d.bindings[0].transport.value = StdioTransport{}; }, C::bad_input,
       "program", "The command is empty."},
      {"65 arguments", [](PluginsDoc& d) { d.bindings[0].transport.value = stdio(std::vector<std::string>(65)); },
       C::bad_input, "args", "At most 64 arguments."},
      {"long argument", [](PluginsDoc& d) { d.bindings[0].transport.value = stdio({std::string(1025, 'a')}); },
       C::bad_input, "args", "An argument is longer than 1024 bytes."},
      {"secret argument", [](PluginsDoc& d) { d.bindings[0].transport.value = stdio({"-y", "--token=abc"}); },
       C::vault, "args", "Argument 2 looks like a secret, so it is kept in the keychain, not in a file."},
      {"plain secret variable",
       [](PluginsDoc& d) {
         auto s = stdio({});
         s.launch.env["GITHUB_TOKEN"] = ValueRef{ValueRef::Kind::literal, "ghp"};
         d.bindings[0].transport.value = s;
       },
       C::vault, "GITHUB_TOKEN", "\"GITHUB_TOKEN\" looks like a secret, so it is kept in the keychain, not in a file."},
      {"custom id used twice", [](PluginsDoc& d) { d.custom_items.push_back(custom("custom:x", "y")); }, C::conflict,
       "id", "Custom plugin id \"custom:x\" is empty or used twice."},
      {"custom slug unusable", [](PluginsDoc& d) { d.custom_items[0].slug = "x__y"; }, C::bad_input, "slug",
       "\"x__y\" is not a usable plugin name."},
      {"custom price off the site", [](PluginsDoc& d) { d.custom_items[0].price = CallPrice{3}; },
       C::price_needs_site, "price", "Only a plugin that runs on the site can have a price."},
  };
  ASSERT_TRUE(validate_plugins_doc(valid_doc()));
  for (const auto& c : cases) {
    auto d = valid_doc();
    c.change(d);
    const auto r = validate_plugins_doc(d);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), plugin_error(c.code, c.field, c.message)) << c.what;
  }

  auto secret_refs = valid_doc();
  auto s = stdio({"--token=${secret:token}"});
  s.launch.env["API_KEY"] = ValueRef{ValueRef::Kind::secret, "API_KEY"};
  s.launch.env["EMPTY_TOKEN"] = ValueRef{};
  secret_refs.bindings[0].transport.value = s;
  secret_refs.bindings[0].runs_on = RunsOn::site;
  secret_refs.bindings[0].price = CallPrice{1000};
  EXPECT_TRUE(validate_plugins_doc(secret_refs));
}

TEST(PluginDocumentChecks, IdDerivedPrefixes) {
  EXPECT_TRUE(is_id_derived_prefix("my.files", "my_files"));
  EXPECT_TRUE(is_id_derived_prefix("Git-Hub", "Git-Hub"));
  EXPECT_FALSE(is_id_derived_prefix("my..files", "my__files"));
  EXPECT_FALSE(is_id_derived_prefix("files.", "files_"));
  EXPECT_FALSE(is_id_derived_prefix("Cloud", "Cloud"));
  EXPECT_FALSE(is_id_derived_prefix(std::string(33, 'a'), std::string(33, 'a')));
  EXPECT_FALSE(is_id_derived_prefix("ab", "ac"));
}

TEST(PluginDocumentChecks, NormalisingBringsValuesIntoBounds) {
  auto d = valid_doc();
  d.bindings[0].call_timeout_ms = 10;
  d.bindings[1].call_timeout_ms = 999999;
  d.bindings[0].display_name = std::string(70, 'n');
  d.bindings[0].site_connector_id = "ok-123";
  d.bindings[1].site_connector_id = "not ok";
  auto& item = d.custom_items[0];
  item.name = std::string(61, 'a');
  item.summary.en = std::string(201, 'e');
  item.summary.de = std::string(5, 'd');
  item.keywords.en.resize(13);
  item.call_timeout_ms = 1;
  d.chat["gone"] = ChatPluginState{{"nobody"}, {}, 1};
  d.chat["kept"] = ChatPluginState{{"b1", "ghost"}, {"my.files"}, 2};
  for (int i = 0; i < 300; ++i) d.chat[fmt::format("c{:03}", i)] = ChatPluginState{{"b1"}, {}, 1000 + i};
  normalize_plugins_doc(d);
  EXPECT_EQ(d.bindings[0].call_timeout_ms, 5000u);
  EXPECT_EQ(d.bindings[1].call_timeout_ms, 120000u);
  EXPECT_EQ(d.bindings[0].display_name, std::string(60, 'n'));
  EXPECT_EQ(d.bindings[0].site_connector_id, "ok-123");
  EXPECT_FALSE(d.bindings[1].site_connector_id);
  EXPECT_EQ(item.name.size(), 60u);
  EXPECT_EQ(item.summary.en.size(), 200u);
  EXPECT_EQ(item.summary.de, std::string(5, 'd'));
  EXPECT_EQ(item.keywords.en.size(), 12u);
  EXPECT_EQ(item.call_timeout_ms, 5000u);
  EXPECT_EQ(d.chat.size(), 256u);
  EXPECT_FALSE(d.chat.contains("gone"));
  EXPECT_FALSE(d.chat.contains("kept"));  // among the oldest
  EXPECT_FALSE(d.chat.contains("c043"));
  EXPECT_TRUE(d.chat.contains("c044"));
  EXPECT_TRUE(validate_plugins_doc(d));

  auto small = valid_doc();
  small.chat["kept"] = ChatPluginState{{"b1", "ghost"}, {"my.files"}, 2};
  normalize_plugins_doc(small);
  EXPECT_EQ(small.chat.at("kept").on, (std::set<std::string>{"b1"}));
  EXPECT_EQ(small.chat.at("kept").off, (std::set<std::string>{"my.files"}));
}

}  // namespace
}  // namespace cvn::plugins
