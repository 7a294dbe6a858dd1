#include "mcp/mcp_manager.hpp"

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "brain/brain_test_util.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "mcp/mcp_client_state.hpp"
#include "mcp/mcp_test_util.hpp"
#include "rt/scope.hpp"
#include "store/shortcuts.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/process_gone.hpp"
#include "support/run_sync.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::eventually;
using cvn::test::run_sync;

struct ManagerTest : ::testing::Test {
  brain::test::BrainFixture f;

  void configure(bj::array servers) { store::write_local_store_value(*f.store, "mcpServers", servers); }
  void refresh() { run_sync(f.runtime, refresh_mcp_servers(*f.brain), 60s); }
  bool ready(std::string_view name) { return has_mcp_route(*f.brain, name); }
  common::ToolOutput execute(std::string name, bj::value args, std::optional<std::optional<std::string>> context) {
    auto op = execute_mcp_tool(*f.brain, std::move(name), std::move(args));
    if (!context) return run_sync(f.runtime, std::move(op), 60s);
    auto scope = rt::current_scope()->with<tools::TrustedToolContext>(*context);
    return run_sync(f.runtime, rt::within(std::move(scope), std::move(op)), 60s);
  }
  void TearDown() override { stop_all_mcp_servers(*f.brain); }
};

std::vector<std::string> definition_names(const std::vector<bj::object>& defs) {
  std::vector<std::string> names;
  for (const auto& d : defs) names.emplace_back(d.at("name").as_string());
  return names;
}

TEST_F(ManagerTest, ConfiguredSdkServerIsPublishedAndAnswersAgentCalls) {
  SKIP_WITHOUT_MCP_PEER();
  auto entry = test::stdio_entry("sdk", cvn::test::mcp_peer_command());
  entry["name"] = "Test peer";
  configure(bj::array{entry, bj::object{{"id", "off"}, {"enabled", false}, {"command", "x"}}});
  refresh();
  // The start runs as a task of its own; its status change publishes again.
  ASSERT_TRUE(eventually([&] { return ready("mcp__sdk__echo"); }));

  EXPECT_EQ(definition_names(cached_mcp_tools(*f.brain)),
            (std::vector<std::string>{"mcp__sdk__echo", "mcp__sdk__fail", "mcp__sdk__headers"}));
  EXPECT_EQ(cached_mcp_tools(*f.brain)[0].at("description"), "[MCP: Test peer] Echoes its text");
  ASSERT_TRUE(eventually([&] {
    auto st = store::read_local_store_value(*f.store, "mcpStatus");
    return st.is_object() && st.as_object().contains("sdk") && st.at("sdk").at("state") == "ready";
  }));
  EXPECT_EQ(store::read_local_store_value(*f.store, "mcpStatus"),
            bj::parse(R"({"sdk":{"name":"Test peer","state":"ready","error":"","tools":3}})"));

  const std::optional<std::string> person;
  auto echoed = execute("mcp__sdk__echo", bj::object{{"text", "hello"}}, person);
  EXPECT_EQ(echoed.text, "hello");
  EXPECT_FALSE(echoed.is_error || echoed.blocked);
  auto failed = execute("mcp__sdk__fail", bj::value(nullptr), person);
  EXPECT_EQ(failed.text, "MCP tool error: failed");
  EXPECT_TRUE(failed.is_error);

  // Switched off: the server stops and its tools leave the catalogue.
  configure(bj::array{bj::object{{"id", "sdk"}, {"enabled", true}, {"permission", "disabled"}}});
  refresh();
  EXPECT_TRUE(cached_mcp_tools(*f.brain).empty());
  auto gone = execute("mcp__sdk__echo", bj::object{{"text", "x"}}, person);
  EXPECT_EQ(gone.text, "Unknown MCP tool: mcp__sdk__echo");
}

TEST_F(ManagerTest, TheRefreshLoopFollowsEveryChangeSignal) {
  start_mcp_refresh_loop(*f.brain);
  start_mcp_refresh_loop(*f.brain);  // a second start adds no second loop
  const auto state_of = [&](const char* id) -> std::string {
    auto st = store::read_local_store_value(*f.store, "mcpStatus");
    if (!st.is_object() || !st.as_object().contains(id)) return "";
    return std::string(st.at(id).at("state").as_string());
  };
  configure(bj::array{bj::object{{"id", "one"}, {"enabled", true}}});
  // Several changes in a row: the passes that follow see the last of them.
  for (int i = 0; i < 5; ++i) f.brain->mcp_tools_refresher().bump();
  ASSERT_TRUE(eventually([&] { return state_of("one") == "error"; }));
  configure(bj::array{bj::object{{"id", "two"}, {"enabled", true}}});
  f.brain->mcp_tools_refresher().bump();
  ASSERT_TRUE(eventually([&] { return state_of("two") == "error" && state_of("one").empty(); }));
  EXPECT_EQ(mcp_status_object(*f.brain).size(), 1u);
}

TEST_F(ManagerTest, RefusalsComeBeforeAnythingIsSent) {
  store::write_local_store_value(*f.store, "settings",
                                 bj::parse(R"({"permission":{"mcp__a__denied":"deny","mcp__a__asked":"ask"}})"));
  struct Case {
    std::string name;
    std::optional<std::optional<std::string>> context;
    std::string text;
    bool blocked;
  };
  const std::optional<std::string> person;
  const Case cases[] = {
      {"mcp__a__x", std::nullopt, "MCP execution has no trusted permission context.", true},
      {"mcp__a__x", std::optional<std::string>("ghost"),
       "MCP execution is blocked because the employee is no longer registered.", true},
      {"mcp__a__denied", person, "MCP tool mcp__a__denied is denied by current permissions.", true},
      {"mcp__a__asked", person, "Unknown MCP tool: mcp__a__asked", false},
  };
  for (const auto& c : cases) {
    auto out = execute(c.name, bj::object(), c.context);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.blocked, c.blocked) << c.text;
    EXPECT_EQ(out.is_error, !c.blocked) << c.text;
  }
}

TEST_F(ManagerTest, ANotReadyServerIsNamedWithItsState) {
  configure(bj::array{bj::object{{"id", "broken"}, {"enabled", true}}});
  refresh();
  ASSERT_TRUE(eventually([&] { return mcp_status_object(*f.brain)["broken"].at("state") == "error"; }));
  // Route the name by hand: a server in error lists no tools.
  {
    auto& s = mcp_state(*f.brain);
    std::lock_guard lock(s.index_mutex);
    s.index.routes["mcp__broken__t"] = McpToolRoute{"broken", "t"};
  }
  auto out = execute("mcp__broken__t", bj::object(), std::optional<std::string>());
  EXPECT_EQ(out.text, "MCP tool error: MCP server \"broken\" is not connected (error: stdio server needs a command).");
  EXPECT_TRUE(out.is_error);
}

TEST_F(ManagerTest, HttpEntriesCarryTheStoredSignInAndAChangedTokenRestartsTheServer) {
  store::write_local_store_value(*f.store, "mcpAuth:web", bj::parse(R"({"access":"t1"})"));
  configure(bj::array{bj::object{{"id", "web"}, {"enabled", true}, {"transport", "http"}, {"url", "http://x"}},
                      bj::object{{"id", "own"}, {"enabled", true}, {"transport", "http"}, {"url", "http://x"},
                                 {"headers", bj::object{{"AUTHORIZATION", "mine"}}}}});
  EXPECT_TRUE(is_mcp_signed_in(*f.brain, "web"));
  EXPECT_FALSE(is_mcp_signed_in(*f.brain, "own"));
  auto entries = run_sync(f.runtime, prepare_mcp_server_entries(*f.brain));
  EXPECT_EQ(entries[0].at("headers"), bj::parse(R"({"Authorization":"Bearer t1"})"));
  EXPECT_EQ(entries[1].at("headers"), bj::parse(R"({"AUTHORIZATION":"mine"})"));
  const auto before = mcp_entry_fingerprint(entries[0]);
  store::write_local_store_value(*f.store, "mcpAuth:web", bj::parse(R"({"access":"t2"})"));
  EXPECT_NE(mcp_entry_fingerprint(run_sync(f.runtime, prepare_mcp_server_entries(*f.brain))[0]), before);
}

TEST_F(ManagerTest, AnExpiringSignInIsRenewedBeforeItIsSent) {
  cvn::test::ScriptedHttpServer token_server;
  token_server.enqueue(cvn::test::ScriptedReply::json(200, R"({"access_token":"fresh","expires_in":3600})"));
  bj::object tokens{{"access", "stale"}, {"refresh", "r 1"}, {"expires", 1000}, {"clientId", "c"},
                    {"tokenEndpoint", token_server.url("/token")}};
  store::write_local_store_value(*f.store, "mcpAuth:web", tokens);
  configure(bj::array{bj::object{{"id", "web"}, {"enabled", true}, {"transport", "http"}, {"url", "http://x"}}});
  auto entries = run_sync(f.runtime, prepare_mcp_server_entries(*f.brain));
  EXPECT_EQ(entries[0].at("headers"), bj::parse(R"({"Authorization":"Bearer fresh"})"));
  ASSERT_EQ(token_server.request_count(), 1u);
  EXPECT_EQ(token_server.requests()[0].body, "grant_type=refresh_token&refresh_token=r%201&client_id=c");
  const auto stored = store::read_local_store_value(*f.store, "mcpAuth:web").as_object();
  EXPECT_EQ(stored.at("access"), "fresh");
  EXPECT_EQ(stored.at("refresh"), "r 1");  // kept: the answer gave none
  EXPECT_GT(stored.at("expires").to_number<double>(), 1000.0);

  // A token endpoint in the clear off this machine is never sent the refresh token.
  tokens["tokenEndpoint"] = "http://example.invalid/token";
  store::write_local_store_value(*f.store, "mcpAuth:web", tokens);
  entries = run_sync(f.runtime, prepare_mcp_server_entries(*f.brain));
  EXPECT_FALSE(entries[0].as_object().contains("headers"));
  EXPECT_EQ(token_server.request_count(), 1u);
}

TEST_F(ManagerTest, ExitEndsAServerThatIgnoresTermAndItsChildWithinTwoSeconds) {
  cvn::test::TempDir dir;
  const auto pid_file = (dir.path() / "grandchild").string();
  // The shell ignores SIGTERM, starts a grandchild and never answers.
  configure(bj::array{bj::object{
      {"id", "stubborn"},
      {"enabled", true},
      {"command", "sh"},
      {"args", bj::array{"-c", "trap '' TERM; sleep 1000 & echo $! > " + pid_file + "; wait"}}}});
  refresh();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }));
  pid_t child = -1;
  {
    auto& s = mcp_state(*f.brain);
    std::lock_guard lock(s.handles_mutex);
    ASSERT_EQ(s.handles.size(), 1u);
    std::lock_guard child_lock(s.handles[0].shared->child_mutex);
    child = s.handles[0].shared->child->pid();
  }
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);

  const auto start = std::chrono::steady_clock::now();
  stop_all_mcp_servers(*f.brain);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_TRUE(cvn::test::process_gone(child));
  EXPECT_TRUE(eventually([&] { return cvn::test::process_gone(grandchild); }));
  EXPECT_TRUE(mcp_status_object(*f.brain).empty());
}

}  // namespace
}  // namespace cvn::mcp
