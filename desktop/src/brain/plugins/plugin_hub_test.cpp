#include "brain/plugins/plugin_hub.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/plugins/plugin_call.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/run_sync.hpp"

namespace cvn::plugins {
namespace {
namespace bj = boost::json;
using test::write_file;

std::string binding_json(const std::string& id, const std::string& extra = "",
                         const std::string& transport = R"({"kind":"cloud","provider":"p"})") {
  return fmt::format(
      R"({{"id":"{0}","prefix":"{0}","catalogId":"c-{0}","displayName":"{0}","enabled":true,)"
      R"("transport":{2},"createdAt":1,"updatedAt":1{1}}})",
      id, extra, transport);
}

struct HubTest : ::testing::Test {
  brain::test::BrainFixture fx;
  std::filesystem::path folder = plugins_folder(fx.data());

  void write_plugins(std::uint64_t revision, const std::vector<std::string>& bindings) {
    std::string list;
    for (const auto& b : bindings) list += (list.empty() ? "" : ",") + b;
    std::filesystem::create_directories(folder);
    write_file(folder / "plugins.json",
               fmt::format(R"({{"schema":1,"revision":{},"bindings":[{}]}})", revision, list));
  }
  void write_tools(const std::string& bindings_object) {
    std::filesystem::create_directories(folder);
    write_file(folder / "plugin-tools.json", R"({"schema":1,"bindings":)" + bindings_object + "}");
  }
  std::shared_ptr<PluginHub> hub() { return test::run_sync(fx.runtime, load_plugin_hub(*fx.brain)); }
  bj::value call(const std::string& action, const std::string& args) {
    auto r = test::run_sync(fx.runtime, plugin_call(*fx.brain, action, args.empty() ? bj::value() : *json::parse(args)));
    if (!r) return bj::value(bj::string("command error: " + r.error()));
    return *r;
  }
  void hub_on() { store::write_local_store_value(*fx.store, "settings", *json::parse(R"({"pluginHub":true})")); }
};

TEST_F(HubTest, ConcurrentFirstUsesShareOneLoad) {
  write_plugins(3, {binding_json("a")});
  auto one = boost::asio::co_spawn(fx.runtime.executor(), load_plugin_hub(*fx.brain), boost::asio::use_future);
  auto two = boost::asio::co_spawn(fx.runtime.executor(), load_plugin_hub(*fx.brain), boost::asio::use_future);
  const auto a = one.get();
  const auto b = two.get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->store.get(), hub()->store.get());
  EXPECT_EQ(hub_revision(*a->store), 3u);
  EXPECT_EQ(loaded_plugin_hub(*fx.brain), a);
}

TEST_F(HubTest, ARefusedChangeKeepsTheRevisionAndAnnouncesNothing) {
  std::vector<std::string> bindings;
  for (int i = 0; i < 100; ++i) bindings.push_back(binding_json(fmt::format("b{}", i)));
  write_plugins(5, bindings);
  auto h = hub();
  std::atomic<int> announced = 0;
  h->store->on_plugins_changed = [&](std::uint64_t) { ++announced; };
  h->store->notify_plugins_writer = nullptr;
  auto r = commit_plugin_change<bool>(*h->store, [](PluginsDoc& doc) -> HubResult<bool> {
    doc.bindings.push_back(doc.bindings.front());
    doc.bindings.back().id = "b100";
    doc.bindings.back().prefix = "b100";
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "At most 100 plugins can be connected.");
  EXPECT_EQ(hub_revision(*h->store), 5u);
  EXPECT_EQ(h->store->plugins.doc.bindings.size(), 100u);
  EXPECT_EQ(announced, 0);

  auto ok = mark_needs_sign_in(*h->store, "b1", 9);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->revision, 6u);
  EXPECT_EQ(announced, 1);
}

TEST_F(HubTest, ACommittedChangeIsWrittenAndRaisesTheRevision) {
  write_plugins(std::numeric_limits<std::uint64_t>::max(), {binding_json("a")});
  auto h = hub();
  auto r = mark_signed_in(*h->store, "a", 77, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->revision, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(test::eventually([&] {
    auto doc = read_plugins_doc(test::read_file(folder / "plugins.json"));
    return doc && doc->bindings.at(0).auth.state == AuthState::Kind::connected;
  }));
  const auto b = find_binding(*h->store, "a");
  EXPECT_EQ(b->auth.account_label, "a");
  EXPECT_EQ(b->auth.expires_at, 77);
  EXPECT_FALSE(mark_signed_in(*h->store, "gone", std::nullopt, 5));
}

TEST_F(HubTest, TheLastWritesBeforeExitLandAtOnce) {
  flush_plugins_before_exit(*fx.brain);  // not loaded: nothing to do
  EXPECT_FALSE(std::filesystem::exists(folder / "plugins.json"));
  fx.brain->state<PluginWriterSettings>().settings.quiet = std::chrono::hours(1);
  fx.brain->state<PluginWriterSettings>().settings.longest = std::chrono::hours(1);
  write_plugins(4, {binding_json("a")});
  auto& store = *hub()->store;
  ASSERT_TRUE(mark_needs_sign_in(store, "a", 1));
  {
    std::lock_guard lock(store.tools.lock);
    store.tools.doc.packages_seen.insert(PackagePin{PackageEcosystem::npm, "x", "1"});
    ++store.tools.changes;
  }
  flush_plugins_before_exit(*fx.brain);
  EXPECT_EQ(read_plugins_doc(test::read_file(folder / "plugins.json"))->revision, 5u);
  EXPECT_EQ(read_tools_doc(test::read_file(folder / "plugin-tools.json"))->packages_seen.size(), 1u);
}

TEST_F(HubTest, ChatTogglesAndWaitingSignIns) {
  write_plugins(1, {binding_json("a"), binding_json("b", R"(,"auth":{"state":"needs_reconnect","reason":"sign_in"})"),
                    binding_json("c", R"(,"auth":{"state":"needs_reconnect","reason":"expired"})")});
  auto& store = *hub()->store;
  EXPECT_FALSE(set_chat_toggle(store, std::string(257, 'c'), "a", ChatToggle::on, 1));
  auto on = set_chat_toggle(store, std::string(256, 'c'), "a", ChatToggle::on, 1);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->value.on, (std::set<std::string>{"a"}));
  auto off = set_chat_toggle(store, " conv ", "b", ChatToggle::off, 2);
  ASSERT_TRUE(off);
  EXPECT_EQ(state_snapshot(store, "conv").chat->off, (std::set<std::string>{"b"}));
  ASSERT_TRUE(set_chat_toggle(store, "conv", "b", ChatToggle::auto_, 3));
  EXPECT_FALSE(state_snapshot(store, "conv").chat);
  const auto missing = set_chat_toggle(store, "conv", "zz", ChatToggle::on, 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That plugin is not connected.");

  EXPECT_TRUE(has_waiting_sign_in(store, {"b", "x"}));
  EXPECT_FALSE(has_waiting_sign_in(store, {"a", "c"}));
  auto settled = settle_waiting_sign_ins(store, {"b", "c"}, 42);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->value, 1u);
  const auto b = find_binding(store, "b");
  EXPECT_EQ(b->auth.state, AuthState::Kind::connected);
  EXPECT_EQ(b->auth.account_label, "b");
  EXPECT_FALSE(b->auth.expires_at);
  EXPECT_EQ(b->updated_at, 42);
  EXPECT_EQ(find_binding(store, "c")->auth.state, AuthState::Kind::needs_reconnect);
}

TEST_F(HubTest, SmallerStoreOperations) {
  write_plugins(10, {binding_json("a"), binding_json("b")});
  auto& store = *hub()->store;
  EXPECT_EQ(mark_needs_sign_in(store, "gone", 1)->revision, 10u);  // nothing to change
  EXPECT_EQ(settle_waiting_sign_ins(store, {"a"}, 1)->revision, 10u);

  auto c = *find_binding(store, "a");
  c.id = c.prefix = "c";
  auto added = add_bindings(store, {c, *find_binding(store, "a")});
  EXPECT_EQ(added->value, 1u);
  EXPECT_EQ(list_binding_prefixes(store), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(set_tool_rule_auto(store, "c", "list"));
  EXPECT_EQ(find_binding(store, "c")->tool_rules.at("list"), ToolRule::auto_);
  EXPECT_FALSE(set_tool_rule_auto(store, "zz", "list"));
  EXPECT_TRUE(drop_binding(store, "c")->value);
  EXPECT_FALSE(drop_binding(store, "c")->value);

  SyncPass pass{true, std::nullopt, std::string("next"), 5};
  ASSERT_TRUE(record_sync_step(store, 7, std::string("e1"), pass, std::nullopt));
  EXPECT_EQ(read_catalog_meta(store).pass->cursor, "next");
  ASSERT_TRUE(record_sync_step(store, 8, std::nullopt, std::nullopt, 8));
  ASSERT_TRUE(end_sync_pass(store));
  const auto meta = read_catalog_meta(store);
  EXPECT_EQ(meta.synced_at, 8);
  EXPECT_FALSE(meta.etag);
  EXPECT_FALSE(meta.pass);
  EXPECT_EQ(meta.complete_at, 8);
  ASSERT_TRUE(stamp_migration_v4(store, 99));

  const auto rev = hub_revision(store);
  auto d = *find_binding(store, "a");
  d.id = d.prefix = "d";
  d.catalog_id = "custom:d";
  PluginCatalogItem item;
  item.id = "custom:d";
  item.slug = "d";
  item.transport.value = CloudTransport{"p"};
  EXPECT_EQ(add_custom_plugin(store, d, item, rev - 1).error(), revision_conflict());
  ASSERT_TRUE(add_custom_plugin(store, d, item, rev));
  EXPECT_EQ(list_custom_items(store).size(), 1u);
  EXPECT_EQ(find_connect_target(store, "custom:d", std::nullopt, std::nullopt)->id, "d");
  EXPECT_FALSE(find_connect_target(store, "custom:d", std::nullopt, std::string_view("slug")));
  EXPECT_FALSE(find_connect_target(store, "custom:d", std::string_view("a"), std::nullopt));

  d.auth = AuthState{AuthState::Kind::connected, "me", std::nullopt, {}};
  d.launch_sig = "sig";
  d.updated_at = 123;
  d.display_name = "ignored";
  ASSERT_TRUE(insert_or_replace_binding(store, d, true, hub_revision(store)));
  const auto replaced = *find_binding(store, "d");
  EXPECT_EQ(replaced.auth.account_label, "me");
  EXPECT_EQ(replaced.launch_sig, "sig");
  EXPECT_EQ(replaced.updated_at, 123);
  EXPECT_EQ(replaced.display_name, "a");
  d.id = "zz";
  EXPECT_EQ(insert_or_replace_binding(store, d, true, hub_revision(store)).error().message,
            "That plugin is not connected.");

  // Removing the last binding of a custom item removes the item.
  ASSERT_TRUE(remove_binding(store, "d", true, hub_revision(store)));
  EXPECT_TRUE(list_custom_items(store).empty());
}

TEST_F(HubTest, TwoWindowsAtOneRevision) {
  write_plugins(7, {binding_json("a"), binding_json("b")});
  hub_on();
  const auto first = call("user.disconnect", R"({"bindingId":"a","expectedRevision":7})");
  EXPECT_EQ(json::dump(first), R"({"ok":true,"revision":8,"data":{"revision":8}})");
  const auto second = call("user.disconnect", R"({"bindingId":"b","expectedRevision":7})");
  EXPECT_EQ(json::dump(second),
            R"({"ok":false,"error":{"code":"conflict","message":"Plugins changed in another window; reload and try again."}})");
  EXPECT_TRUE(find_binding(*hub()->store, "b"));
}

TEST_F(HubTest, PluginCallAnswers) {
  write_plugins(2, {binding_json("a"), binding_json("s", "", R"({"kind":"stdio","launch":{"program":"x"}})")});
  write_tools(R"({"a":{"tools":[)"
              R"({"name":"list","routed":"mcp__a__list","description":"","inputSchema":{},"class":"read","card":"c","cardTokens":1,"schemaSha":"s"},)"
              R"({"name":"del","routed":"mcp__a__del","description":"","inputSchema":{},"class":"destructive","card":"c","cardTokens":1,"schemaSha":"s"},)"
              R"({"name":"dup","routed":"mcp__a__dup","description":"","inputSchema":{},"class":"read","card":"c","cardTokens":1,"schemaSha":"s"},)"
              R"({"name":"dup","routed":"mcp__a__dup","description":"","inputSchema":{},"class":"read","card":"c","cardTokens":1,"schemaSha":"s"}],)"
              R"("toolsHash":"h","fetchedAt":1,"protocol":"p"}})");
  EXPECT_EQ(json::dump(call("nope", "{}")), R"("command error: Unknown plugin action: nope")");
  EXPECT_EQ(json::dump(call("state.get", "")),
            R"({"ok":false,"error":{"code":"unsupported","message":"The Plugin Hub is off; turn it on under Settings, Advanced.","field":"pluginHub"}})");
  hub_on();

  struct Case {
    std::string action;
    std::string args;
    std::string error;  // the answer's error message
  };
  const std::vector<Case> failures = {
      {"state.get", R"({"conv":5})", "invalid type: integer `5`, expected a string"},
      {"state.get", R"({"x":1})", "unknown field `x`, expected `conv`"},
      {"catalog.list", R"({"limit":300})", "invalid value: integer `300`, expected u8"},
      {"catalog.syncFamous500", R"({"force":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"admin.cancelInspect", "{}", "missing field `inspectId`"},
      {"admin.inspectMcp", R"({"source":"x","inspectId":""})", "An inspection id is 1 to 64 letters, digits, - or _."},
      {"admin.inspectMcp", R"({"source":"x","inspectId":"a.b"})", "An inspection id is 1 to 64 letters, digits, - or _."},
      {"user.connect", R"({"catalogId":"c"})", "missing field `expectedRevision`"},
      {"user.disconnect", R"({"bindingId":"a"})", "missing field `expectedRevision`"},
      {"user.toggleChat", R"({"bindingId":"a","state":"maybe"})",
       "unknown variant `maybe`, expected one of `auto`, `on`, `off`"},
      {"user.toggleChat", R"({"conv":"  ","bindingId":"a","state":"on"})", "No conversation to set this for."},
      {"tool.execute", R"({"routed":"mcp__a__list"})", "missing field `arguments`"},
      {"tool.execute", R"({"routed":"mcp__a__del","arguments":{}})",
       "Try runs read tools only; run this one from a chat."},
      {"tool.execute", R"({"routed":"mcp__a__none","arguments":{}})", "No such plugin tool."},
      {"tool.execute", R"({"routed":"mcp__a__list","arguments":{}})", "This is not available on this computer yet."},
      {"catalog.list", "{}", "This is not available on this computer yet."},
  };
  for (const auto& f : failures) {
    const auto answer = call(f.action, f.args);
    ASSERT_TRUE(answer.is_object()) << f.action << " " << json::dump(answer);
    EXPECT_EQ(answer.at("ok"), false) << f.action << " " << f.args;
    EXPECT_EQ(std::string(answer.at("error").at("message").as_string()), f.error) << f.action << " " << f.args;
  }

  const auto state = call("state.get", "");
  ASSERT_EQ(state.at("ok"), true) << json::dump(state);
  const auto& data = state.at("data");
  EXPECT_EQ(json::dump(data.at("status")), R"({"a":{"state":"declared"},"s":{"state":"needs_review"}})");
  EXPECT_EQ(json::dump(data.at("collisions")), R"(["mcp__a__dup"])");
  EXPECT_TRUE(data.at("chat").is_null());
  EXPECT_EQ(data.at("revision"), 2u);

  update_plugin_host(*fx.brain, [](PluginHost& h) {
    h.run_plugin_tool = [](brain::Brain&, std::string routed, bj::value) -> boost::asio::awaitable<std::string> {
      co_return routed == "mcp__a__list" ? std::string("<untrusted_tool_output>x</untrusted_tool_output>")
                                         : std::string("It timed out.");
    };
    h.active_conversation = [](brain::Brain&) -> boost::asio::awaitable<std::string> { co_return "conv-1"; };
  });
  const auto ran = call("tool.execute", R"({"routed":"mcp__a__list","arguments":{}})");
  EXPECT_EQ(ran.at("data").at("isError"), false) << json::dump(ran);
  const auto toggled = call("user.toggleChat", R"({"conv":" ","bindingId":"a","state":{"on":null}})");
  EXPECT_EQ(json::dump(toggled), R"({"ok":true,"revision":3,"data":{"conv":"conv-1","on":["a"],"off":[],"revision":3}})");
}

}  // namespace
}  // namespace cvn::plugins
