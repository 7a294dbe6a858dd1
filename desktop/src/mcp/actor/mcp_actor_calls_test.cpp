#include "mcp/actor/mcp_actor_calls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include "brain/brain_test_util.hpp"
#include "mcp/actor/mcp_actor_test_util.hpp"
#include "mcp/mcp_manager.hpp"
#include "mcp/mcp_test_util.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace cvn::mcp::test;
using cvn::test::run_sync;
using cvn::test::ScriptedHttpServer;
using cvn::test::ScriptedReply;

struct CallsTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeSettings{3, 2}};
  McpActorTable table{runtime.executor(), default_mcp_connection_limits()};
  McpActorHooks hooks;

  std::string call(std::string id, std::string tool = "echo", rt::CancelToken cancel = {},
                   std::string name = "Plugin") {
    auto r = run_sync(runtime,
                      call_mcp_tool(table, hooks, std::move(id), std::move(tool), bj::object{{"text", "hi"}}, 20s, 30s,
                                    std::move(name), std::move(cancel)),
                      60s);
    return r ? bj::serialize(*r).substr(0, 200) : "failure: " + r.error();
  }
  void TearDown() override { table.close_all(5s); }
};

TEST_F(CallsTest, SevenStdioServersLeaveSixActors) {
  SKIP_WITHOUT_MCP_PEER();
  for (int i = 0; i < 7; ++i) table.set_server_config(fault_config("s" + std::to_string(i), "banner"));
  EXPECT_EQ(call("s0"), R"({"content":[{"type":"text","text":"ok"}]})");
  for (int i = 1; i < 7; ++i) ASSERT_EQ(call("s" + std::to_string(i)).substr(0, 12), R"({"content":[)");
  EXPECT_EQ(table.actor_count(), 6u);
  EXPECT_EQ(table.recently_used(), (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "s6"}));
  EXPECT_EQ(table.summaries().at(0).id, "s1");
  // The same server again evicts nothing; the first one again starts anew and evicts the oldest.
  ASSERT_EQ(call("s6").substr(0, 12), R"({"content":[)");
  EXPECT_EQ(table.actor_count(), 6u);
  ASSERT_EQ(call("s0").substr(0, 12), R"({"content":[)");
  EXPECT_EQ(table.recently_used(), (std::vector<std::string>{"s2", "s3", "s4", "s5", "s6", "s0"}));
}

TEST_F(CallsTest, ARefusedSignInIsRenewedOncePerCall) {
  ScriptedHttpServer server;
  std::atomic<bool> accept{false};
  std::atomic<int> renewals{0};
  server.set_responder([&](const cvn::test::RecordedRequest& r) {
    if (r.body.find("tools/call") != std::string::npos && !accept) return ScriptedReply::text(401, "");
    return scripted_mcp_reply(r);
  });
  table.set_server_config(http_config("web", server.url("/mcp")));
  hooks.ensure_mcp_server_auth = [&](std::string id) -> asio::awaitable<bool> {
    EXPECT_EQ(id, "web");
    accept = ++renewals == 1;
    co_return true;
  };
  EXPECT_EQ(call("web").substr(0, 15), R"({"name":"echo",)");
  EXPECT_EQ(renewals.load(), 1);

  accept = false;
  std::vector<std::string> marked;
  hooks.report_plugin_sign_in_refused = [&](std::string id) { marked.push_back(id); };
  EXPECT_EQ(call("web", "echo", {}, "  My <b>\n Plugin  "), "failure: My b Plugin needs you to sign in again (Plugins).");
  EXPECT_EQ(renewals.load(), 2);
  EXPECT_EQ(marked, std::vector<std::string>{"web"});
}

TEST_F(CallsTest, UnknownServersCancelsAndProbes) {
  EXPECT_EQ(call("nowhere"), "failure: the plugin was disconnected");

  // A caller that stops waiting cancels its request with the reason "stopped".
  ScriptedHttpServer server;
  server.set_responder([&](const cvn::test::RecordedRequest& r) {
    auto reply = scripted_mcp_reply(r);
    if (r.body.find("tools/call") != std::string::npos) reply.stall_before_head = 10s;
    return reply;
  });
  table.set_server_config(http_config("web", server.url("/mcp")));
  rt::CancelToken cancel;
  auto pending = asio::co_spawn(runtime.executor(),
                                call_mcp_tool(table, hooks, "web", "echo", bj::object(), 20s, 30s, "Web", cancel),
                                asio::use_future);
  const auto calls_seen = [&] {
    for (const auto& r : server.requests())
      if (r.body.find("tools/call") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(server.wait_for_requests(4, 10s));
  ASSERT_TRUE(calls_seen());
  const auto before = server.request_count();
  cancel.cancel();
  auto out = pending.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  ASSERT_TRUE(server.wait_for_requests(before + 1, 10s));
  bool stopped = false;
  for (const auto& r : server.requests())
    stopped = stopped || r.body == R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"stopped"}})";
  EXPECT_TRUE(stopped);
}

TEST_F(CallsTest, ProbesListOnce) {
  SKIP_WITHOUT_MCP_PEER();
  struct Case {
    const char* what;
    McpServerConfig config;
    ProbeOutcome::Kind kind;
    std::size_t tools;
    bool many;
    int code;
  };
  const Case cases[] = {
      {"600 tools", fault_config("p", "many", "600"), ProbeOutcome::Kind::Listed, 512, true, 0},
      {"511 tools", fault_config("p", "many", "511"), ProbeOutcome::Kind::Listed, 511, false, 0},
      {"not MCP", fault_config("p", "banner", "", std::nullopt), ProbeOutcome::Kind::Failed, 0, false, 5},
      {"no program", stdio_config("p", {"/nonexistent/server"}), ProbeOutcome::Kind::Failed, 0, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = run_sync(runtime, probe_mcp_tools(runtime.executor(), c.config, default_mcp_connection_limits()), 60s);
    EXPECT_EQ(out.kind, c.kind) << out.failure;
    EXPECT_EQ(out.tools.size(), c.tools);
    EXPECT_EQ(out.many, c.many);
    EXPECT_EQ(out.code, c.code);
  }
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply::text(401, "").with_header("WWW-Authenticate",
                                                          "Bearer resource_metadata=\"https://id.example/meta\""));
  auto out = run_sync(runtime, probe_mcp_tools(runtime.executor(), http_config("w", server.url("/mcp")),
                                               default_mcp_connection_limits()),
                      60s);
  EXPECT_EQ(out.kind, ProbeOutcome::Kind::SignInRequired);
  EXPECT_EQ(out.sign_in_at, "https://id.example/meta");
}

TEST(McpActorJson, ToolsAndStatusEntries) {
  McpToolInfo tool;
  tool.name = "t";
  tool.input_schema = bj::object{{"type", "object"}};
  EXPECT_EQ(bj::serialize(mcp_tool_to_json(tool)),
            R"({"name":"t","description":"","inputSchema":{"type":"object"},"annotations":null})");
  tool.title = "T";
  EXPECT_EQ(bj::serialize(mcp_tool_to_json(tool)),
            R"({"name":"t","description":"","inputSchema":{"type":"object"},"annotations":null,"title":"T"})");

  const auto tools = std::make_shared<const std::vector<McpToolInfo>>(std::vector<McpToolInfo>{tool, tool});
  struct Case {
    McpActorSummary summary;
    const char* json;
  };
  const Case cases[] = {
      {{"a", "A", std::nullopt, tools, std::nullopt}, R"({"name":"A","state":"ready","error":"","tools":0})"},
      {{"a", "A", McpReady{1}, tools, std::nullopt}, R"({"name":"A","state":"ready","error":"","tools":2})"},
      {{"a", "A", McpOpen{1}, tools, std::nullopt},
       R"({"name":"A","state":"error","error":"The plugin is not answering; it is paused for a while.","tools":2})"},
      {{"a", "A", McpReady{1}, tools, "it broke"}, R"({"name":"A","state":"error","error":"it broke","tools":0})"},
  };
  for (const auto& c : cases) {
    auto [id, entry] = actor_status_entry_json(c.summary);
    EXPECT_EQ(id, "a");
    EXPECT_EQ(bj::serialize(entry), c.json);
  }
}

TEST(McpActorBrain, HubServersJoinTheStatusAndToolListUntilExit) {
  brain::test::BrainFixture f;
  ScriptedHttpServer server;
  server.set_responder([](const cvn::test::RecordedRequest& r) { return scripted_mcp_reply(r); });
  auto& table = mcp_actor_table(*f.brain);
  table.set_server_config(http_config("hub-b", server.url("/mcp")));
  table.set_server_config(http_config("hub-a", server.url("/mcp")));
  for (const char* id : {"hub-b", "hub-a"}) {
    auto r = run_sync(f.runtime, call_plugin_mcp_tool(*f.brain, id, "echo", bj::object(), 10s, 10s, "Hub", {}), 30s);
    ASSERT_TRUE(r) << r.error();
  }
  const auto status = mcp_status_object(*f.brain);
  ASSERT_TRUE(status.contains("hub-a"));
  EXPECT_EQ(bj::serialize(status.at("hub-a")), R"({"name":"Plugin hub-a","state":"ready","error":"","tools":1})");
  const auto tools = list_mcp_server_tools(*f.brain);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].at("serverId").as_string(), "hub-a");
  EXPECT_EQ(tools[0].at("name").as_string(), "echo");
  stop_all_mcp_servers(*f.brain);
  EXPECT_EQ(table.actor_count(), 0u);
  // Both sessions were ended on the way out.
  std::size_t deletes = 0;
  for (const auto& r : server.requests()) deletes += r.method == "DELETE";
  EXPECT_EQ(deletes, 2u);
}

}  // namespace
}  // namespace cvn::mcp
