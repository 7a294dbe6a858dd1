#include "mcp/actor/mcp_actor.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include "common/text.hpp"
#include "mcp/actor/mcp_actor_test_util.hpp"
#include "mcp/mcp_test_util.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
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
using Clock = std::chrono::steady_clock;

struct ActorTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeSettings{3, 2}};
  McpConnectionLimits limits = default_mcp_connection_limits();
  StatusWatch watch;
  std::vector<McpActorHandle> opened;

  McpActorHandle open(McpServerConfig c) {
    auto h = open_mcp_transport(runtime.executor(), std::move(c), watch.callback(), limits);
    opened.push_back(h);
    return h;
  }
  McpOutcome call(const McpActorHandle& h, std::string tool, bj::object args = {},
                  std::chrono::milliseconds request = 20s, std::chrono::milliseconds overall = 0s) {
    const auto now = Clock::now();
    bj::object params{{"name", std::move(tool)}, {"arguments", std::move(args)}};
    return run_sync(runtime, mcp_actor_request(h, "tools/call", params, now + request, now + std::max(request, overall)),
                    60s);
  }
  std::future<McpOutcome> call_later(const McpActorHandle& h, std::string tool, bj::object args,
                                     std::chrono::milliseconds request = 20s) {
    const auto deadline = Clock::now() + request;
    bj::object params{{"name", std::move(tool)}, {"arguments", std::move(args)}};
    return asio::co_spawn(runtime.executor(), mcp_actor_request(h, "tools/call", params, deadline, deadline),
                          asio::use_future);
  }
  void TearDown() override {
    std::vector<std::future<void>> closed;
    for (auto& h : opened) {
      auto done = std::make_shared<std::promise<void>>();
      closed.push_back(done->get_future());
      if (!close_mcp_actor(h, [done] { done->set_value(); })) done->set_value();
    }
    for (auto& f : closed) f.wait_for(5s);
  }
};

TEST_F(ActorTest, SdkServerStartsOnTheFirstRequestAndKeepsItsTools) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(sdk_stdio_config("sdk"));
  EXPECT_TRUE(std::holds_alternative<McpDeclared>(read_mcp_status(h).state));
  EXPECT_EQ(first_text(call(h, "echo", {{"text", "hi"}})), "hi");
  const auto status = read_mcp_status(h);
  EXPECT_TRUE(std::holds_alternative<McpReady>(status.state));
  EXPECT_EQ(status.protocol_version, "2025-11-25");
  std::vector<std::string> names;
  for (const auto& t : *status.tools) names.push_back(t.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  // A tool error is an answer, not a failure.
  EXPECT_EQ(first_text(call(h, "fail", {{"reason", "nope"}})), "nope");
}

TEST_F(ActorTest, ProgressKeepsARequestAlivePastItsDeadline) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(sdk_stdio_config("sdk"));
  ASSERT_EQ(first_text(call(h, "echo", {{"text", "warm"}})), "warm");
  // Five notices 300 ms apart carry a request whose own deadline is 800 ms.
  EXPECT_EQ(first_text(call(h, "progress", {{"steps", 5}, {"every", 300}}, 800ms, 20s)), "done");
  // Without a notice before its deadline it ends there.
  EXPECT_EQ(shown(call(h, "progress", {{"steps", 1}, {"every", 2000}}, 800ms, 20s)),
            "error: the plugin did not answer in time");
}

TEST_F(ActorTest, ToolsAddedAtRunTimeAreListedOnceAfterTheyCalmDown) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(sdk_stdio_config("sdk"));
  const auto stats = [&] {
    auto v = bj::parse(first_text(call(h, "stats")));
    return v.as_object().at("lists").to_number<int>();
  };
  const int before = stats();
  ASSERT_EQ(first_text(call(h, "add_tools", {{"count", 5}})), "added");
  const auto has_added = [&] {
    for (const auto& t : *read_mcp_status(h).tools)
      if (t.name == "added4") return true;
    return false;
  };
  ASSERT_TRUE(watch.wait_for(has_added));
  EXPECT_EQ(stats(), before + 1);
}

TEST_F(ActorTest, ForgottenHttpSessionIsStartedAgainOnceAndTheRequestResent) {
  SKIP_WITHOUT_MCP_PEER();
  for (bool json_answers : {false, true}) {
    SCOPED_TRACE(json_answers ? "JSON answers" : "event streams");
    HttpPeer peer(json_answers, {"--extras"});
    auto h = open(http_config("web", peer.url()));
    ASSERT_EQ(first_text(call(h, "echo", {{"text", "one"}})), "one");
    ASSERT_EQ(first_text(call(h, "forget_session")), "forgotten");
    EXPECT_EQ(first_text(call(h, "echo", {{"text", "two"}})), "two");
    auto stats = bj::parse(first_text(call(h, "stats")));
    EXPECT_EQ(stats.as_object().at("sessions").to_number<int>(), 2);
    EXPECT_TRUE(std::holds_alternative<McpReady>(read_mcp_status(h).state));
  }
}

TEST_F(ActorTest, FaultPeerBehaviours) {
  SKIP_WITHOUT_MCP_PEER();
  limits.start = 3s;
  struct Case {
    const char* what;
    McpServerConfig config;
    std::string expected;
  };
  const Case cases[] = {
      {"banners between answers are skipped", fault_config("f", "banner"), "ok"},
      {"server requests get their replies", fault_config("f", "ping"),
       R"([{"jsonrpc":"2.0","id":"p1","result":{}},{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}}])"},
      {"a server that exits mid-call", fault_config("f", "exit-mid-call"),
       "error: the connection failed: the server exited"},
      {"a line of exactly 4 MiB", fault_config("f", "sized", "4194304"), "x"},
      {"a line one byte longer", fault_config("f", "sized", "4194305"),
       "error: the plugin answered something that is not MCP: a message over 4 MiB"},
      {"answers under string ids are not ours", fault_config("f", "string-ids"),
       "error: the plugin did not answer in time"},
      {"an unknown protocol version", fault_config("f", "banner", "", std::nullopt),
       "error: the plugin answered something that is not MCP: the server speaks MCP 1999-01-01, which this app does "
       "not"},
      {"a program that does not exist", stdio_config("f", {"/nonexistent/mcp-server"}),
       "error: the connection failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = open(c.config);
    auto text = first_text(call(h, "any", {}, 10s));
    if (text.size() > 100 && text.find_first_not_of('x') == std::string::npos) text = "x";
    if (std::string_view(c.what) == "a program that does not exist") text = text.substr(0, c.expected.size());
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(ActorTest, ToolListsArePagedAndBounded) {
  SKIP_WITHOUT_MCP_PEER();
  struct Case {
    const char* mode;
    const char* arg;
    std::size_t tools;
  };
  for (const auto& c : {Case{"cursor-endless", "", 20}, Case{"cursor-repeat", "", 2}, Case{"many", "600", 512}}) {
    SCOPED_TRACE(c.mode);
    auto h = open(fault_config("f", c.mode, c.arg));
    ASSERT_EQ(first_text(call(h, "any")), "ok");
    EXPECT_EQ(read_mcp_status(h).tools->size(), c.tools);
  }
}

TEST_F(ActorTest, StderrTailIsKeptOnACharacterBoundary) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(fault_config("f", "stderr", "9000"));
  ASSERT_EQ(shown(call(h, "any")), R"({"content":[]})");
  // The server exits after writing; the tail goes out with the state changes that follow.
  ASSERT_TRUE(watch.wait_for([&] {
    const auto t = read_mcp_status(h).text;
    return t && t->size() > 8000;
  }));
  const auto tail = *read_mcp_status(h).text;
  EXPECT_LE(tail.size(), 8192u);
  EXPECT_TRUE(common::is_valid_utf8(tail));
  EXPECT_TRUE(tail.starts_with("\xc3\xa9"));
}

TEST_F(ActorTest, AServerThatStopsReadingIsStopped) {
  SKIP_WITHOUT_MCP_PEER();
  limits.write = 300ms;
  auto h = open(fault_config("f", "no-read"));
  // More than a pipe holds, so the write has to wait for a reader.
  EXPECT_EQ(shown(call(h, "any", {{"fill", std::string(1 << 20, 'x')}})),
            "error: the connection failed: the server stopped reading its input");
}

TEST_F(ActorTest, FourInFlightSixtyFourQueuedThenBusy) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(fault_config("f", "slow", "150"));
  // The first call starts the server; while it starts the others wait in the mailbox.
  std::vector<std::future<McpOutcome>> calls;
  for (int i = 0; i < 69; ++i) calls.push_back(call_later(h, "any", {}, 30s));
  int busy = 0, most = 0;
  for (auto& f : calls) {
    auto o = f.get();
    if (shown(o) == "error: the plugin is busy; try again in a moment") {
      ++busy;
      continue;
    }
    auto v = bj::parse(first_text(o));
    most = std::max(most, v.as_object().at("most").to_number<int>());
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(most, 4);

  // A queued request whose deadline passes never reaches the server.
  std::vector<std::future<McpOutcome>> held;
  for (int i = 0; i < 4; ++i) held.push_back(call_later(h, "any", {}, 30s));
  auto late = call_later(h, "any", {}, 50ms);
  EXPECT_EQ(shown(late.get()), "error: the plugin did not answer in time");
  int seen = 0;
  for (auto& f : held) seen = std::max(seen, bj::parse(first_text(f.get())).as_object().at("seen").to_number<int>());
  EXPECT_EQ(seen, 68 + 4);
}

TEST_F(ActorTest, CloseAnswersPendingCallersAndEndsTheProcess) {
  SKIP_WITHOUT_MCP_PEER();
  auto h = open(fault_config("f", "slow", "10000"));
  ASSERT_TRUE(watch.wait_for([&] { return true; }));
  auto pending = call_later(h, "any", {}, 30s);
  ASSERT_TRUE(watch.wait_for([&] { return std::holds_alternative<McpReady>(read_mcp_status(h).state); }));
  std::promise<void> done;
  ASSERT_TRUE(close_mcp_actor(h, [&] { done.set_value(); }));
  EXPECT_EQ(shown(pending.get()), "error: the plugin was disconnected");
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<McpClosed>(read_mcp_status(h).state));
  EXPECT_EQ(shown(call(h, "any")), "error: the plugin was disconnected");
}

// ---- Streamable HTTP against a scripted server

struct ScriptedActorTest : ActorTest {
  ScriptedHttpServer server;
  std::string version = "2025-11-25";
  void SetUp() override {
    server.set_responder([this](const cvn::test::RecordedRequest& r) { return scripted_mcp_reply(r, version); });
  }
  std::vector<cvn::test::RecordedRequest> posts_of(std::string_view method) {
    std::vector<cvn::test::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.body.find("\"method\":\"" + std::string(method) + "\"") != std::string::npos) out.push_back(r);
    return out;
  }
};

TEST_F(ScriptedActorTest, HandshakeNegotiatesAndTagsLaterMessages) {
  version = "2025-03-26";
  auto h = open(http_config("web", server.url("/mcp"), {{"X-Team", "blue"}}));
  auto answer = call(h, "echo", {{"_meta", bj::object{{"mine", 1}}}});
  EXPECT_EQ(shown(answer), R"({"name":"echo","arguments":{"_meta":{"mine":1}},"_meta":{"progressToken":3}})");
  const auto init = posts_of("initialize").at(0);
  EXPECT_EQ(init.body, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                       R"("capabilities":{},"clientInfo":{"name":"corvane-os","version":"1.5.98"}}})");
  EXPECT_EQ(init.header("MCP-Protocol-Version"), "2025-11-25");
  EXPECT_FALSE(init.has_header("Mcp-Session-Id"));
  const auto initialized = posts_of("notifications/initialized").at(0);
  EXPECT_EQ(initialized.body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const auto call_post = posts_of("tools/call").at(0);
  EXPECT_EQ(call_post.header("MCP-Protocol-Version"), "2025-03-26");
  EXPECT_EQ(call_post.header("Mcp-Session-Id"), "session-1");
  EXPECT_EQ(call_post.header("X-Team"), "blue");
  EXPECT_EQ(read_mcp_status(h).protocol_version, "2025-03-26");

  // Closing ends the session with a DELETE that names it.
  std::promise<void> done;
  ASSERT_TRUE(close_mcp_actor(h, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_EQ(last.header("Mcp-Session-Id"), "session-1");
  EXPECT_EQ(last.header("MCP-Protocol-Version"), "2025-03-26");
}

TEST_F(ScriptedActorTest, StartsThatFail) {
  struct Case {
    const char* what;
    std::string version;
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  const Case cases[] = {
      {"no protocol version", "", {}, "error: the plugin answered something that is not MCP: the server speaks MCP , "
                                      "which this app does not"},
      {"a header given twice", "2025-11-25", {{"X-Key", "1"}, {"x-key", "2"}},
       "error: the connection failed: the header x-key is given twice"},
      {"a header the transport sets", "2025-11-25", {{"accept", "*/*"}},
       "error: the connection failed: the header accept is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    version = c.version;
    auto h = open(http_config("web", server.url("/mcp"), c.headers));
    EXPECT_EQ(shown(call(h, "echo")), c.expected);
    EXPECT_TRUE(std::holds_alternative<McpBackoff>(read_mcp_status(h).state));
  }
}

TEST_F(ScriptedActorTest, ASessionEndedTwiceReachesTheCaller) {
  auto h = open(http_config("web", server.url("/mcp")));
  ASSERT_EQ(shown(call(h, "echo")), R"({"name":"echo","arguments":{},"_meta":{"progressToken":3}})");
  server.set_responder([this](const cvn::test::RecordedRequest& r) {
    if (r.body.find("tools/call") != std::string::npos) return ScriptedReply::text(404, "");
    return scripted_mcp_reply(r, version);
  });
  EXPECT_EQ(shown(call(h, "echo")), "error: the plugin ended its session");
  EXPECT_EQ(posts_of("initialize").size(), 2u);
  EXPECT_EQ(posts_of("tools/call").size(), 3u);
}

TEST_F(ScriptedActorTest, RegistryAddressesAreCheckedOnceAndPinned) {
  std::atomic<int> lookups{0};
  std::vector<std::string> answers{"127.0.0.1"};
  limits.guard.public_test_origins.push_back({"http", "127.0.0.1", server.port()});
  limits.resolver = [&](std::string, std::uint16_t) -> asio::awaitable<Result<std::vector<std::string>>> {
    // A rebinding name: the second answer points elsewhere.
    co_return lookups++ == 0 ? answers : std::vector<std::string>{"10.0.0.1"};
  };
  auto h = open(http_config("reg", server.url("/mcp"), {}, true));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(call(h, "echo")).substr(0, 15), R"({"name":"echo",)");
  EXPECT_EQ(lookups.load(), 1);

  struct Case {
    const char* what;
    std::string url;
    McpResolver resolver;
    std::string expected;
  };
  const auto answer = [](std::vector<std::string> a) -> McpResolver {
    return [a](std::string, std::uint16_t) -> asio::awaitable<Result<std::vector<std::string>>> { co_return a; };
  };
  const auto slow = [](std::string, std::uint16_t) -> asio::awaitable<Result<std::vector<std::string>>> {
    co_await rt::sleep(5s);
    co_return std::vector<std::string>{"127.0.0.1"};
  };
  const auto port = std::to_string(server.port());
  const Case cases[] = {
      {"a plain http address", "http://127.0.0.3:" + port + "/mcp", answer({"127.0.0.1"}),
       "error: the connection failed: a registry plugin must use an https address"},
      {"no host", "https:///mcp", answer({"127.0.0.1"}),
       "error: the connection failed: a registry plugin must use an https address"},
      {"a slow lookup", server.url("/mcp"), slow, "error: the connection failed: its address could not be looked up"},
      {"a private address among the answers", server.url("/mcp"), answer({"127.0.0.1", "192.168.1.4"}),
       "error: the connection failed: its address is not a public one"},
      {"no address", server.url("/mcp"), answer({}),
       "error: the connection failed: its address is not a public one"},
      {"loopback is not public", "https://plugin.example/mcp", answer({"127.0.0.1"}),
       "error: the connection failed: its address is not a public one"},
      {"a socket to another address than the pinned one", server.url("/mcp"), answer({"127.0.0.2"}),
       "error: the connection failed: "},
  };
  limits.address_lookup = 300ms;
  // Where nothing listens: the pinned connection must not reach the server at the URL's own address.
  limits.guard.public_test_origins.push_back({"http", "127.0.0.2", server.port()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    limits.resolver = c.resolver;
    const auto before = server.request_count();
    auto r = open(http_config("reg", c.url, {}, true));
    auto text = shown(call(r, "echo", {}, 5s));
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(server.request_count(), before);
  }
}

}  // namespace
}  // namespace cvn::mcp
