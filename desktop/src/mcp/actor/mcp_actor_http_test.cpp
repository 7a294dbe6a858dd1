#include "mcp/actor/mcp_actor_http.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "common/json.hpp"
#include "net/http_client.hpp"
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
using K = McpCallError::Kind;

std::string shown(const McpOutcome& o) {
  if (const auto* v = std::get_if<bj::value>(&o)) return bj::serialize(*v).substr(0, 200);
  const auto& e = std::get<McpCallError>(o);
  return "error: " + mcp_error_text(e) + (e.sign_in_at ? " @" + *e.sign_in_at : "");
}

std::string request_line(std::int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"ok":)" + std::to_string(id) + "}}";
}

struct ActorHttpTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  ScriptedHttpServer server;
  std::shared_ptr<net::HttpClient> client = std::make_shared<net::HttpClient>(runtime.executor());
  std::vector<bj::value> forwarded;
  std::mutex forwarded_mutex;

  McpPostOutcome post(bj::value message, std::optional<std::string> session = std::nullopt,
                      std::map<std::string, std::string> headers = {}) {
    McpPost p;
    p.client = client;
    p.address = server.url("/mcp");
    p.headers = std::move(headers);
    p.session = std::move(session);
    p.protocol_version = "2025-06-18";
    p.message = std::move(message);
    p.time_left = 10s;
    p.forward = [this](bj::value m) {
      std::lock_guard lock(forwarded_mutex);
      forwarded.push_back(std::move(m));
    };
    return run_sync(runtime, post_mcp_actor_message(std::move(p)), 30s);
  }
  static bj::value request(std::int64_t id = 1) {
    return bj::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", bj::object()}};
  }
};

TEST_F(ActorHttpTest, AnswersAsTheyCome) {
  const std::string big(kMaxMcpMessageBytes, 'x');
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;
    std::size_t forwarded = 0;
  };
  const Case cases[] = {
      {"a JSON answer under another id", ScriptedReply::json(200, request_line(9)), R"({"ok":9})"},
      {"a JSON error with an empty message",
       ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":""}})"), "error: "},
      {"a JSON error without a message", ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{}})"),
       "error: error"},
      {"an empty body", ScriptedReply::json(202, ""),
       "error: the plugin answered something that is not MCP: invalid JSON at byte 0: incomplete JSON"},
      {"a server request, then the answer",
       ScriptedReply::sse({"event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n\n",
                           "data: " + request_line(1) + "\n\n", "data: " + request_line(1) + "\n\n"}),
       R"({"ok":1})", 1},
      {"carriage returns and line feeds",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\r\n\r\n",
                           "data:" + request_line(1) + "\r\n\r\n"}),
       R"({"ok":1})", 1},
      {"one object over two data lines, split between pieces",
       ScriptedReply::sse({"data: {\"jsonrpc\":\"2.0\",\"id\":1,\n", "data: \"result\":5}\n\n"}), "5"},
      {"a last event without a blank line", ScriptedReply::sse({"data: " + request_line(1)}), R"({"ok":1})"},
      {"an answer to another request, then the end", ScriptedReply::sse({"data: " + request_line(2) + "\n\n"}),
       "error: the plugin answered something that is not MCP: the event stream ended without our answer"},
      {"a charset after the stream type",
       ScriptedReply::sse({"data: " + request_line(1) + "\n\n"}).with_header("Content-Type",
                                                                            "text/event-stream; charset=utf-8"),
       R"({"ok":1})"},
      {"a JSON body of exactly 4 MiB", ScriptedReply::json(200, std::string(kMaxMcpMessageBytes, ' ') + "1"),
       "error: the plugin answered something that is not MCP: a response over 4 MiB"},
      {"an event of 4 MiB", ScriptedReply::sse({"data: \"" + big + "\"\n\n"}),
       "error: the plugin answered something that is not MCP: a response over 4 MiB"},
      {"401 with an https resource address",
       ScriptedReply::text(401, "").with_header(
           "WWW-Authenticate", R"(Bearer resource_metadata="https://auth.example/.well-known/x", scope="a")"),
       "error: the plugin wants you to sign in again @https://auth.example/.well-known/x"},
      {"401 with a plain-http resource address",
       ScriptedReply::text(401, "").with_header("WWW-Authenticate", "Bearer resource_metadata=http://a.example/x"),
       "error: the plugin wants you to sign in again"},
      {"401 with a non-ASCII header",
       ScriptedReply::text(401, "").with_header("WWW-Authenticate",
                                                "Bearer resource_metadata=\"https://a.example/\xc3\xa9\""),
       "error: the plugin wants you to sign in again"},
      {"401 without the header", ScriptedReply::text(401, ""), "error: the plugin wants you to sign in again"},
      {"404 without a session", ScriptedReply::text(404, ""), "error: the connection failed: HTTP 404"},
      {"a redirect is not followed",
       ScriptedReply::text(307, "").with_header("Location", "http://127.0.0.1:1/elsewhere"),
       "error: the connection failed: HTTP 307"},
      {"500", ScriptedReply::text(500, "boom"), "error: the connection failed: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forwarded.clear();
    server.enqueue(c.reply);
    auto out = post(request());
    EXPECT_EQ(shown(out.result), c.expected);
    EXPECT_EQ(forwarded.size(), c.forwarded);
  }
}

TEST_F(ActorHttpTest, HeadersSessionsAndMessagesWithoutAnswer) {
  // A notification is accepted as soon as the head is in, even while the body streams.
  server.enqueue(ScriptedReply::sse({"data: {}\n\n", "data: {}\n\n"}, 5s).with_header("Mcp-Session-Id", "s-2"));
  const auto notice = bj::value(bj::object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  auto out = post(notice, "s-1", {{"X-b", "2"}, {"X-A", "1"}, {"x-c", "3"}});
  EXPECT_EQ(shown(out.result), "null");
  EXPECT_EQ(out.session, "s-2");
  const auto r = server.requests().at(0);
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers)
    if (name.starts_with("X-") || name.starts_with("x-") || name.starts_with("Mcp") || name.starts_with("MCP") ||
        name == "Accept" || name == "Content-Type")
      names.push_back(name + ": " + value);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: application/json",
                                             "Accept: application/json, text/event-stream",
                                             "MCP-Protocol-Version: 2025-06-18", "X-A: 1", "X-b: 2", "x-c: 3",
                                             "Mcp-Session-Id: s-1"}));
  EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  // 404 under a session: the session ended. A session id with a control byte is no id.
  server.enqueue(ScriptedReply::text(404, "").with_header("Mcp-Session-Id", "bad\x01id"));
  out = post(request(), "s-1");
  EXPECT_EQ(shown(out.result), "error: the plugin ended its session");
  EXPECT_FALSE(out.session);

  // No time left: nothing is sent.
  McpPost none;
  none.client = client;
  none.address = server.url("/mcp");
  none.message = request();
  const auto before = server.request_count();
  EXPECT_EQ(shown(run_sync(runtime, post_mcp_actor_message(std::move(none))).result),
            "error: the plugin did not answer in time");
  EXPECT_EQ(server.request_count(), before);

  // The time budget covers the body too.
  ScriptedReply slow = ScriptedReply::sse({": hello\n\n", "data: " + request_line(1) + "\n\n"}, 3s);
  server.enqueue(slow);
  McpPost p;
  p.client = client;
  p.address = server.url("/mcp");
  p.message = request();
  p.time_left = 300ms;
  EXPECT_EQ(shown(run_sync(runtime, post_mcp_actor_message(std::move(p))).result),
            "error: the plugin did not answer in time");
}

TEST(ActorHttpAddress, HostsAndSignInAddresses) {
  const std::pair<const char*, std::optional<std::string>> hosts[] = {
      {"https://User:pw@API.Example.COM.:8443/mcp", "api.example.com"},
      {"https://[2001:db8::1]:443/x", "2001:db8::1"},
      {"https://[fe80::1%25eth0]/x", std::nullopt},
      {"https://a%2eb.example/x", std::nullopt},
      {"https://1.2.3.999/", std::nullopt},
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com/\x7f", std::nullopt},
      {"example.com/mcp", std::nullopt},
      {"https:///mcp", std::nullopt},
  };
  for (const auto& [address, host] : hosts) EXPECT_EQ(url_host(address), host) << address;
  EXPECT_TRUE(is_https_address("HTTPS://example.com/mcp"));
  EXPECT_FALSE(is_https_address("http://example.com/mcp"));
  EXPECT_FALSE(is_https_address("https://"));

  EXPECT_EQ(resource_metadata_url(R"(Bearer resource_metadata=""https://a.example/m"", x)"), "https://a.example/m");
  EXPECT_EQ(resource_metadata_url("Bearer resource_metadata= HTTPS://a.example/m ,x"), "HTTPS://a.example/m");
  EXPECT_EQ(resource_metadata_url("Bearer realm=x"), std::nullopt);
}

}  // namespace
}  // namespace cvn::mcp
