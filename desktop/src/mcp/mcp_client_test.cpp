#include "mcp/mcp_client.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/json.hpp"
#include "mcp/mcp_results.hpp"
#include "mcp/mcp_test_util.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::run_sync;
using test::fault_entry;
using test::HttpPeer;
using test::stdio_entry;

struct ClientTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::vector<McpServerHandle> made;

  McpServerHandle start(bj::object entry, McpTimings timings = {}) {
    auto h = new_mcp_server_handle(runtime.executor(), std::move(entry), nullptr, timings);
    made.push_back(h);
    run_sync(runtime, mcp_stdio_client_start(h), 60s);
    return h;
  }
  McpAnswer call(const McpServerHandle& h, std::string tool, bj::value args = bj::object(),
                 std::chrono::milliseconds limit = 30s) {
    bj::object params{{"name", std::move(tool)}, {"arguments", std::move(args)}};
    return run_sync(runtime, mcp_request(h, "tools/call", std::move(params), limit), 60s);
  }
  void TearDown() override {
    for (auto& h : made) run_sync(runtime, close_mcp_client(h));
  }
};

std::vector<std::string> tool_names(const McpServerHandle& h) {
  std::vector<std::string> names;
  for (const auto& t : h.status().tools) names.push_back(t.name);
  return names;
}

TEST_F(ClientTest, SdkStdioServerStartsListsAndAnswersCallsInAnyOrder) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = start(stdio_entry("sdk", cvn::test::mcp_peer_command()));
  ASSERT_EQ(h.status().state, "ready") << h.status().error;
  EXPECT_EQ(tool_names(h), (std::vector<std::string>{"echo", "fail", "headers"}));

  auto echoed = mcp_result_to_tool_result(call(h, "echo", bj::object{{"text", "hi"}}));
  EXPECT_EQ(echoed.text, "hi");
  EXPECT_FALSE(echoed.is_error || echoed.blocked);

  auto failed = mcp_result_to_tool_result(call(h, "fail", bj::object{{"reason", "boom"}}));
  EXPECT_EQ(failed.text, "MCP tool error: boom");
  EXPECT_TRUE(failed.is_error);
  EXPECT_FALSE(failed.blocked);

  // Sixteen calls in flight on one handle: each gets its own answer.
  std::vector<std::future<McpAnswer>> calls;
  for (int i = 0; i < 16; ++i) {
    bj::object params{{"name", "echo"}, {"arguments", bj::object{{"text", std::to_string(i)}}}};
    calls.push_back(boost::asio::co_spawn(runtime.executor(), mcp_request(h, "tools/call", params, 30s),
                                          boost::asio::use_future));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mcp_result_text(calls[i].get().value()), std::to_string(i));
}

TEST_F(ClientTest, SdkHttpServerKeepsItsSessionOnLaterPosts) {
  SKIP_WITHOUT_MCP_PEER();
  for (bool json_answers : {false, true}) {
    SCOPED_TRACE(json_answers ? "JSON answers" : "event streams");
    HttpPeer peer(json_answers);
    bj::object entry{{"id", "web"},
                     {"transport", "http"},
                     {"url", peer.url()},
                     {"headers", bj::object{{"X-Extra", "1"}, {"Accept", "application/json, text/event-stream"}}}};
    auto h = start(entry);
    ASSERT_EQ(h.status().state, "ready") << h.status().error;
    EXPECT_EQ(tool_names(h), (std::vector<std::string>{"echo", "fail", "headers"}));
    EXPECT_EQ(mcp_result_text(call(h, "echo", bj::object{{"text", "over http"}}).value()), "over http");
    // The server refuses a post without its session id, so these answers
    // show that it came back on each.
    auto seen = json::parse(mcp_result_text(call(h, "headers").value())).value().as_object();
    EXPECT_TRUE(seen.contains("mcp-session-id"));
    EXPECT_EQ(seen["x-extra"], "1");
    run_sync(runtime, close_mcp_client(h));
  }
}

TEST_F(ClientTest, AStartThatCannotRunSaysWhy) {
  struct Case {
    bj::object entry;
    std::string error;
  };
  const Case cases[] = {
      {bj::object{{"id", "a"}}, "stdio server needs a command"},
      {bj::object{{"id", "a"}, {"command", ""}}, "stdio server needs a command"},
      {bj::object{{"id", "a"}, {"transport", "http"}, {"url", "http://127.0.0.1:1/mcp"},
                  {"headers", bj::object{{"Authorization", "a"}, {"authorization", "b"}}}},
       "the header authorization is given twice"},
  };
  for (const auto& c : cases) {
    auto h = start(c.entry);
    EXPECT_EQ(h.status().state, "error");
    EXPECT_EQ(h.status().error, c.error);
  }
}

TEST_F(ClientTest, MisbehavingServers) {
  SKIP_WITHOUT_MCP_PEER();
  McpTimings quick;
  quick.call = 2s;
  quick.write = 1s;
  struct Case {
    std::string mode;
    std::string arg;
    std::string state;           // after the start
    std::size_t tools;           // listed
    std::string call_text;       // the call's outcome as the model reads it
  };
  const std::string lf_exact = std::to_string(kMaxLineBytes);
  const std::string lf_over = std::to_string(kMaxLineBytes + 1);
  const Case cases[] = {
      {"banner", "", "ready", 1, "ok"},
      {"cursor-endless", "", "ready", kMaxListPages, "ok"},
      {"cursor-repeat", "", "ready", 2, "ok"},
      {"many", "600", "ready", kMaxListedTools, "ok"},
      {"ping", "", "ready", 1,
       R"([{"jsonrpc":"2.0","id":"p1","result":{}},)"
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}}])"},
      {"exit-mid-call", "", "ready", 1, "MCP tool error: server process exited"},
      {"sized", lf_over, "ready", 1, "MCP tool error: MCP response over 4 MiB refused"},
      {"no-read", "", "ready", 1, "MCP tool error: the server stopped reading its input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto h = start(fault_entry("f", c.mode, c.arg), quick);
    EXPECT_EQ(h.status().state, c.state) << h.status().error;
    EXPECT_EQ(h.status().tools.size(), c.tools);
    // A big argument fills the pipe of a server that no longer reads.
    bj::object args;
    if (c.mode == "no-read") args["text"] = std::string(1 << 20, 'x');
    auto out = mcp_result_to_tool_result(call(h, "echo", args, 5s));
    EXPECT_EQ(out.text, c.call_text);
  }
  // A line of exactly 4 MiB with its line feed is read.
  auto h = start(fault_entry("f", "sized", lf_exact), quick);
  auto out = mcp_result_to_tool_result(call(h, "echo"));
  EXPECT_EQ(out.text.size(), kMaxLineBytes - 1 - 2 - std::string(R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":}]}})").size());
}

TEST_F(ClientTest, AnswersUnderStringIdsLeaveTheRequestToTimeOut) {
  SKIP_WITHOUT_MCP_PEER();
  McpTimings quick;
  quick.initialize = 1s;
  auto h = start(fault_entry("f", "string-ids"), quick);
  EXPECT_EQ(h.status().state, "error");
  EXPECT_EQ(h.status().error, "MCP initialize timed out");
}

}  // namespace
}  // namespace cvn::mcp
