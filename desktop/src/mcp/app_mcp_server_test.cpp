#include "mcp/app_mcp_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "brain/hook_slot.hpp"
#include "common/json.hpp"
#include "mcp/app_mcp_hooks.hpp"
#include "mcp/app_mcp_test_util.hpp"
#include "rt/time.hpp"

namespace cvn::mcp::test {
namespace {

namespace bj = boost::json;
using cvn::test::eventually;

bj::value body_json(const RawReply &r) { return json::parse(r.body()).value(); }

class AppMcpServer : public ServerFixture, public ::testing::Test {};

// The gate and the answers of every verdict, over a real socket.
TEST_F(AppMcpServer, GateAnswersEachRequestAsItsTableSays) {
  start();
  const std::string t = token();
  struct Case {
    std::string request;
    int status;
    std::string body;    // compact JSON, empty: no body
    std::string header;  // a line the head must hold, or empty
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  const std::vector<Case> cases = {
      {"GET /health HTTP/1.1\r\nHost: localhost:9235\r\n\r\n", 200, R"({"ok":true,"service":"corvane","mcp":"/mcp"})",
       ""},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n\r\n", 403, R"({"error":"origin"})", ""},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin:   \r\n\r\n", 200,
       R"({"ok":true,"service":"corvane","mcp":"/mcp"})", ""},
      {"GET /health HTTP/1.1\r\nOrigin: http://127.0.0.1:9235\r\n\r\n", 403, R"({"error":"origin"})", ""},
      {"GET /health HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n", 200, R"({"ok":true,"service":"corvane","mcp":"/mcp"})", ""},
      {"GET /health HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, R"({"error":"host"})", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", 403, R"({"error":"host"})", ""},
      {"POST /mcp?x=1 HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\nContent-Length: " + std::to_string(ping.size()) +
           "\r\n\r\n" + ping,
       200, pong, ""},
      {"post /mcp HTTP/1.1\r\nauthorization: BEARER " + t + "\r\nContent-Length: " + std::to_string(ping.size()) +
           "\r\n\r\n" + ping,
       200, pong, ""},
      {"POST /mcp HTTP/1.1\r\nAuthorization: Basic abc\r\nX-CVN-Token: " + t +
           "\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
       200, pong, ""},
      {"POST /MCP HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", 404, R"({"error":"path"})", ""},
      {"POST /mcp/ HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", 404, R"({"error":"path"})", ""},
      {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + t.substr(1) + "\r\n\r\n", 401, R"({"error":"token"})",
       "WWW-Authenticate: Bearer realm=\"corvane\"\r\n"},
      {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "0\r\n\r\n", 401, R"({"error":"token"})", ""},
      {"GET /mcp HTTP/1.1\r\n\r\n", 401, R"({"error":"token"})", ""},
      {"GET /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", 405, R"({"error":"method"})",
       "Allow: POST, DELETE\r\n"},
      {"DELETE /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", 200, R"({"ok":true})", ""},
      // A wrong token followed by the right one must not pass.
      {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + std::string(64, '0') + "\r\nAuthorization: Bearer " + t +
           "\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
       401, R"({"error":"token"})", ""},
      {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\nContent-Length: 7\r\n\r\nnot json", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    RawReply r = round_trip(port, c.request);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body(), c.body);
    EXPECT_NE(r.head().find("Connection: close\r\n\r\n"), std::string::npos);
    EXPECT_NE(r.head().find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
    if (!c.header.empty()) {
      EXPECT_NE(r.head().find(c.header), std::string::npos);
    }
  }
}

TEST_F(AppMcpServer, ResponseBytesAreExact) {
  start();
  RawReply r = round_trip(port, "GET /nowhere HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 404 Not Found\r\nContent-Type: "
            "application/json\r\nContent-Length: 16\r\n"
            "Connection: close\r\n\r\n{\"error\":\"path\"}");
  r = round_trip(port, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\nContent-Length: 2\r\n\r\n[]");
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 202 Accepted\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n");
}

TEST_F(AppMcpServer, OverlongHeadIsRefusedAndBareLineFeedsNeverEndAHead) {
  start();
  RawReply r = round_trip(port, "GET /health HTTP/1.1\r\nX-Pad: " + std::string(17'000, 'a'));
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 431 Request Header Fields Too "
            "Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  RawClient c(port);
  c.send("GET /health HTTP/1.1\nHost: localhost\n\n");
  c.close_sending();
  EXPECT_EQ(c.read_all().bytes, "");
}

TEST_F(AppMcpServer, BodyLengthRules) {
  start();
  const std::string t = token();
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":2,"result":{}})";
  const auto head = [&](std::string length_line) {
    return "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n" + length_line + "\r\n";
  };
  // A length of letters, negative or 0 counts as 0: the bytes with the head are
  // the body.
  for (std::string line : {"Content-Length: abc\r\n", "Content-Length: -5\r\n", "Content-Length: 0\r\n", ""}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(round_trip(port, head(line) + ping).body(), pong);
  }
  // Without a length, a body that comes later is not waited for.
  {
    RawClient c(port);
    c.send(head(""));
    RawReply r = c.read_all();
    EXPECT_EQ(r.status(), 400);
  }
  // A longer length than sent, then the client stops sending: what arrived is
  // used.
  {
    RawClient c(port);
    c.send(head("Content-Length: 500\r\n") + ping);
    c.close_sending();
    EXPECT_EQ(c.read_all().body(), pong);
  }
  // Bytes after the counted body are ignored.
  EXPECT_EQ(round_trip(port, head("Content-Length: " + std::to_string(ping.size()) + "\r\n") + ping + "garbage").body(),
            pong);
  // A lone notification and an empty batch are accepted with no body; a
  // batch of a notification and a ping gets a one-element array.
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  EXPECT_EQ(round_trip(port, post(t, note)).status(), 202);
  EXPECT_EQ(round_trip(port, post(t, "[" + note + "," + ping + "]")).body(), "[" + pong + "]");
}

TEST_F(AppMcpServer, ConnectionsBeyondTheLimitAreTurnedAwayBusy) {
  slot().limits.max_connections = 2;
  start();
  RawClient a(port), b(port);
  // Both idle connections are held by the server once a third is answered.
  RawReply busy = round_trip(port, "GET /health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(busy.status(), 503);
  EXPECT_EQ(busy.body(), R"({"error":"busy"})");
  a.close_sending();
  b.close_sending();
  EXPECT_TRUE(eventually([&] { return round_trip(port, "GET /health HTTP/1.1\r\n\r\n").status() == 200; }));
}

TEST_F(AppMcpServer, StalledHeadIsClosedAndStalledBodyUsesWhatArrived) {
  slot().limits.head_timeout = std::chrono::milliseconds(200);
  slot().limits.body_timeout = std::chrono::milliseconds(200);
  start();
  {
    RawClient c(port);
    c.send("GET /health HTTP/1.1\r\nHost: loc");
    EXPECT_EQ(c.read_all().bytes,
              "");  // closed without an answer, the client still open
  }
  {
    RawClient c(port);
    const std::string ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
    c.send("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\nContent-Length: 900\r\n\r\n" + ping);
    EXPECT_EQ(c.read_all().body(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  }
}

TEST_F(AppMcpServer, ToolCallsReachTheRouter) {
  start();
  RawReply r = round_trip(
      port, post(token(), R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"app_tamsel_list"}})"));
  EXPECT_EQ(
      r.body(),
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"app_tamsel_list is not available in this build."}],"isError":true}})");
}

TEST_F(AppMcpServer, ToolCallPastItsLimitIsAFailedResultAndItsWaitIsCancelled) {
  slot().limits.tool_call_timeout = std::chrono::milliseconds(1000);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto seen = std::make_shared<std::atomic<int>>(0);
  brain::update_hook_slot<AppMcpHooks>(*brain, [&](AppMcpHooks &h) {
    h.call_app_tool = [cancelled, seen](brain::Brain &, std::string name, bj::value) -> asio::awaitable<bj::value> {
      seen->fetch_add(1);
      if (name == "quick") co_return bj::value{{"content", bj::array{}}};
      try {
        co_await rt::sleep(std::chrono::hours(1));
      } catch (...) {
        cancelled->store(true);
        throw;
      }
      co_return bj::value();
    };
  });
  start();
  EXPECT_EQ(
      round_trip(port, post(token(), R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"quick"}})"))
          .body(),
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[]}})");
  RawReply r =
      round_trip(port, post(token(), R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"slow"}})"));
  EXPECT_EQ(
      body_json(r).at("result"),
      json::parse(
          R"({"content":[{"type":"text","text":"The tool call did not finish within 1 seconds."}],"isError":true})")
          .value());
  EXPECT_TRUE(eventually([&] { return cancelled->load(); }));
  // A tools/call without an id runs nothing.
  EXPECT_EQ(
      round_trip(port, post(token(), R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"quick"}})")).status(),
      202);
  EXPECT_EQ(seen->load(), 2);
}

}  // namespace
}  // namespace cvn::mcp::test
