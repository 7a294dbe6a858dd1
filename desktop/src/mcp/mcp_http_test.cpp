#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/json.hpp"
#include "mcp/mcp_client.hpp"
#include "rt/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::ScriptedHttpServer;
using cvn::test::ScriptedReply;
using cvn::test::run_sync;

struct HttpTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  ScriptedHttpServer server;

  McpServerHandle handle(bj::object headers = {}) {
    bj::object entry{{"id", "web"}, {"transport", "http"}, {"url", server.url("/mcp")}, {"headers", headers}};
    return new_mcp_server_handle(runtime.executor(), entry, nullptr);
  }
  McpAnswer request(const McpServerHandle& h, std::chrono::milliseconds limit = 10s) {
    return run_sync(runtime, mcp_request(h, "tools/call", bj::object{{"name", "t"}}, limit), 30s);
  }
};

// Cut, so that a failing case never prints megabytes.
std::string outcome(const McpAnswer& a) { return (a ? json::dump(*a) : "failure: " + a.error()).substr(0, 200); }

// A JSON answer of exactly `bytes` bytes.
std::string body_of_size(std::size_t bytes) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":")", tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST_F(HttpTest, AnswersAsTheyCome) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;
  };
  const Case cases[] = {
      {"a JSON body under another id", ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":99,"result":{"v":1}})"),
       R"({"v":1})"},
      {"an event stream with a notice before the answer",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n",
                           "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":3}\n\n"}),
       "3"},
      {"a stream whose only result is under another id",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"id\":5,\"result\":\"other\"}\n\n"}), R"("other")"},
      {"a stream without messages", ScriptedReply::sse({": comment\n\n"}),
       "failure: no JSON-RPC response from server"},
      {"one message over two data lines",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\ndata: \"id\":1,\"result\":5}\n\n"}), "5"},
      {"two messages in one event",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"id\":4,\"result\":4}\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,"
                           "\"result\":6}\n\n"}),
       "6"},
      {"a stream ending without a blank line", ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":7}"}),
       "7"},
      {"a body over 4 MiB", ScriptedReply::json(200, body_of_size(kMaxLineBytes + 1)),
       "failure: MCP response over 4 MiB refused"},
      {"a server error status", ScriptedReply::json(500, "{}"), "failure: HTTP 500 Internal Server Error"},
      {"an error with a message",
       ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad"}})"),
       "failure: bad"},
      {"an error of null", ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"error":null})"),
       "failure: rpc error null"},
      {"a body of exactly 4 MiB", ScriptedReply::json(200, body_of_size(kMaxLineBytes)),
       "\"" + std::string(199, 'x')},
      {"an empty body", ScriptedReply::json(200, ""), "failure: no JSON-RPC response from server"},
  };
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    EXPECT_EQ(outcome(request(handle())), c.expected) << c.what;
  }
}

TEST_F(HttpTest, APingInsideAStreamIsAnswered) {
  server.enqueue(ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"method\":\"ping\"}\n\n",
                                     "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n"}));
  server.enqueue(ScriptedReply::json(202, ""));
  EXPECT_EQ(outcome(request(handle())), "{}");
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(server.requests()[1].body, R"({"jsonrpc":"2.0","id":"s1","result":{}})");
}

TEST_F(HttpTest, HeadersAndTheSessionId) {
  server.enqueue(ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"result":1})").with_header("Mcp-Session-Id", "abc"));
  server.enqueue(ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":2,"result":2})"));
  auto h = handle(bj::object{{"Accept", "application/json"}, {"X-Number", 5}, {"X-Text", "t"}});
  EXPECT_EQ(outcome(request(h)), "1");
  EXPECT_EQ(outcome(request(h)), "2");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has_header("Mcp-Session-Id"));
  EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "abc");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Text"), "t");
  EXPECT_FALSE(seen[0].has_header("X-Number"));
  EXPECT_EQ(bj::parse(seen[0].body),
            bj::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})"));
}

TEST_F(HttpTest, ATimedOutCallIsCancelled) {
  auto slow = ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"result":1})");
  slow.stall_before_head = 3s;
  server.enqueue(slow);
  server.enqueue(ScriptedReply::json(202, ""));
  EXPECT_EQ(outcome(request(handle(), 300ms)), "failure: MCP tools/call timed out");
  ASSERT_TRUE(server.wait_for_requests(2, 10s));
  EXPECT_EQ(bj::parse(server.requests()[1].body),
            bj::parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"timeout"}})"));
}

}  // namespace
}  // namespace cvn::mcp
