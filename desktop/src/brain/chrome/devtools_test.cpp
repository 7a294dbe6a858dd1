#include "brain/chrome/devtools.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/ip/tcp.hpp>

#include "brain/chrome/chrome_test_util.hpp"
#include "common/json.hpp"
#include "rt/time.hpp"

namespace cvn::chrome {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::run;
using test::ScriptedPeer;

// The next command the program sent, or null once the socket ended.
asio::awaitable<bj::value> read_command(net::WebSocket& ws) {
  auto got = co_await ws.receive();
  if (!got) co_return nullptr;
  auto* m = std::get_if<net::WsMessage>(&*got);
  if (!m) co_return nullptr;
  auto parsed = json::parse(m->data);
  co_return parsed ? *parsed : bj::value(nullptr);
}

asio::awaitable<void> send(net::WebSocket& ws, std::string text) { co_await ws.send_text(std::move(text)); }

std::uint64_t id_of(const bj::value& command) { return command.at("id").to_number<std::uint64_t>(); }

asio::awaitable<Result<ChromeConnection>> connect(const ScriptedPeer& peer, DevToolsSettings s = {}) {
  return chrome_connect(peer.address(), s);
}

TEST(DevTools, CommandsShareOneRisingIdAndCarryTheirParamsAsGiven) {
  std::vector<std::string> seen;
  std::mutex mu;
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    for (;;) {
      bj::value c = co_await read_command(ws);
      if (c.is_null()) co_return;
      {
        std::lock_guard lock(mu);
        seen.push_back(json::dump(c));
      }
      if (c.at("method") == "Fire.andForget") continue;
      co_await send(ws, R"({"id":)" + std::to_string(id_of(c)) + R"(,"result":{"n":)" + std::to_string(id_of(c)) + "}}");
    }
  });
  auto outcome = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn) << conn.error();
    std::vector<std::string> results;
    bj::object p;
    p["x"] = 1;
    results.push_back(json::dump(*co_await chrome_call(*conn, "A.first", p)));
    EXPECT_TRUE(co_await chrome_send(*conn, "Fire.andForget", {}));
    results.push_back(json::dump(*co_await chrome_call(*conn, "A.third", {})));
    co_return results;
  }());
  EXPECT_EQ(outcome, (std::vector<std::string>{R"({"n":1})", R"({"n":3})"}));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"id":1,"method":"A.first","params":{"x":1}})",
                                            R"({"id":2,"method":"Fire.andForget","params":{}})",
                                            R"({"id":3,"method":"A.third","params":{}})"}));
}

// What one reply frame makes of a command.
TEST(DevTools, ReplyShapesGiveTheirResultOrRefusal) {
  struct Case {
    std::string reply;  // {id} is put in front
    std::string want;   // the result as JSON, or "error: <text>"
  };
  const std::vector<Case> cases = {
      {R"("result":{"a":1})", R"({"a":1})"},
      {R"("other":1)", "null"},
      {R"("error":{"message":"No such node"})", "error: No such node"},
      {R"("error":{"code":-32000})", "error: Chrome refused the command"},
      {R"("error":"text")", "error: Chrome refused the command"},
      {R"("error":{"message":7})", "error: Chrome refused the command"},
      {R"("result":{"a":1},"error":{"message":"both"})", "error: both"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
      bj::value cmd = co_await read_command(ws);
      co_await send(ws, R"({"id":)" + std::to_string(id_of(cmd)) + "," + c.reply + "}");
      (void)co_await read_command(ws);
    });
    const std::string got = run([&]() -> asio::awaitable<std::string> {
      auto conn = co_await connect(peer);
      if (!conn) co_return "connect: " + conn.error();
      auto r = co_await chrome_call(*conn, "X.y", {});
      co_return r ? json::dump(*r) : "error: " + r.error();
    }());
    EXPECT_EQ(got, c.want) << c.reply;
  }
}

TEST(DevTools, FramesThatAreNotTheReplyAreSkippedOrQueued) {
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    bj::value cmd = co_await read_command(ws);
    const std::string id = std::to_string(id_of(cmd));
    co_await send(ws, "not json at all");
    co_await ws.send_binary(R"({"id":)" + id + R"(,"result":"binary"})");
    co_await send(ws, "[1,2]");
    co_await send(ws, R"({"id":99,"result":"another command's"})");
    co_await send(ws, R"({"id":-1,"result":"negative"})");
    co_await send(ws, R"({"id":)" + id + R"(.5,"result":"fraction"})");
    co_await send(ws, R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert"}})");
    for (int i = 0; i < 300; ++i) co_await send(ws, R"({"method":"Net.event","params":{"n":)" + std::to_string(i) + "}}");
    co_await send(ws, R"({"id":)" + id + R"(,"result":"own"})");
    (void)co_await read_command(ws);
  });
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn);
    auto r = co_await chrome_call(*conn, "X.y", {});
    CO_REQUIRE(r);
    EXPECT_EQ(*r, bj::value("own"));
    // 301 events came; the newest 256 stay, the dialog event among the dropped.
    CO_REQUIRE_EQ(conn->events.size(), 256u);
    EXPECT_EQ(conn->events.front().at("params").at("n"), 44);
    EXPECT_EQ(conn->events.back().at("params").at("n"), 299);
  }());
}

TEST(DevTools, TheDeadlineCountsFromTheSendAndEventsDoNotExtendIt) {
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    (void)co_await read_command(ws);
    for (int i = 0; i < 100; ++i) {
      co_await send(ws, R"({"method":"Tick.tock","params":{}})");
      co_await rt::sleep(std::chrono::milliseconds(20));
    }
  });
  DevToolsSettings s;
  s.command_timeout = std::chrono::milliseconds(300);
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer, s);
    EXPECT_TRUE(conn);
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await chrome_call(*conn, "Page.navigate", {});
    const auto took = std::chrono::steady_clock::now() - start;
    CO_REQUIRE(!r);
    EXPECT_EQ(r.error(), "Page.navigate timed out");
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_FALSE(conn->events.empty());
  }());
}

TEST(DevTools, AnEndedSocketFailsTheCommandAndLaterSends) {
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    (void)co_await read_command(ws);
    co_await ws.close();
  });
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn);
    auto r = co_await chrome_call(*conn, "Runtime.evaluate", {});
    CO_REQUIRE(!r);
    EXPECT_EQ(r.error(), "Runtime.evaluate: Chrome closed the connection");
    auto again = co_await chrome_call(*conn, "Runtime.evaluate", {});
    CO_REQUIRE(!again);
    EXPECT_TRUE(again.error().starts_with("Runtime.evaluate: ")) << again.error();
  }());
}

TEST(DevTools, DialogsDuringACommandAreAnsweredUnderTheArmWithinTheOneDeadline) {
  std::vector<std::string> answers;
  std::mutex mu;
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    bj::value cmd = co_await read_command(ws);
    co_await send(ws, R"({"method":"Page.javascriptDialogOpening","params":{"type":"confirm","message":"Sure?"}})");
    co_await send(ws, R"({"method":"Page.javascriptDialogOpening","params":{"type":"prompt","message":"Name?","defaultPrompt":"Ann"}})");
    for (int i = 0; i < 2; ++i) {
      bj::value answer = co_await read_command(ws);
      std::lock_guard lock(mu);
      answers.push_back(json::dump(answer));
    }
    co_await send(ws, R"({"id":2,"result":{}})");  // the first answer's reply: dropped
    co_await send(ws, R"({"id":)" + std::to_string(id_of(cmd)) + R"(,"result":{"done":true}})");
    (void)co_await read_command(ws);
  });
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn);
    conn->dialog_slot.emplace();
    conn->dialog_slot->arm = DialogArm{"click", true, true, std::nullopt};
    auto r = co_await chrome_call(*conn, "Input.dispatchMouseEvent", {});
    CO_REQUIRE(r);
    EXPECT_EQ(json::dump(*r), R"({"done":true})");
    CO_REQUIRE_EQ(conn->dialog_slot->notes.size(), 2u);
    EXPECT_EQ(json::dump(conn->dialog_slot->notes[0]),
              R"({"type":"confirm","message":"Sure?","accepted":true,"by":"click","asked":true})");
    EXPECT_EQ(json::dump(conn->dialog_slot->notes[1]),
              R"({"type":"prompt","message":"Name?","accepted":true,"by":"click","asked":true,"defaultText":"Ann","text":"Ann"})");
    EXPECT_TRUE(conn->events.empty());
  }());
  std::lock_guard lock(mu);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"id":2,"method":"Page.handleJavaScriptDialog","params":{"accept":true}})",
                         R"({"id":3,"method":"Page.handleJavaScriptDialog","params":{"accept":true,"promptText":"Ann"}})"}));
}

TEST(DevTools, ADialogWithoutArmStopsThisAndEveryLaterCommandBeforeSending) {
  std::atomic<int> commands{0};
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    for (;;) {
      bj::value cmd = co_await read_command(ws);
      if (cmd.is_null()) co_return;
      ++commands;
      co_await send(ws, R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert","message":"Hi"}})");
    }
  });
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn);
    conn->dialog_slot.emplace();
    auto r = co_await chrome_call(*conn, "Runtime.evaluate", {});
    CO_REQUIRE(!r);
    EXPECT_EQ(r.error(), kDialogNotOurs);
    CO_REQUIRE(conn->dialog_slot->open);
    EXPECT_EQ(conn->dialog_slot->open->at("message"), "Hi");
    const auto counter = conn->counter;
    auto again = co_await chrome_call(*conn, "Runtime.evaluate", {});
    EXPECT_EQ(again.error(), kDialogNotOurs);
    EXPECT_EQ(conn->counter, counter);
  }());
  EXPECT_EQ(commands.load(), 1);
}

TEST(DevTools, WaitingForAnEventLooksInTheQueueFirstAndDiscardsWhatItReads) {
  ScriptedPeer peer([&](net::WebSocket& ws) -> asio::awaitable<void> {
    bj::value cmd = co_await read_command(ws);
    co_await send(ws, R"({"method":"Page.loadEventFired","params":{}})");
    co_await send(ws, R"({"id":)" + std::to_string(id_of(cmd)) + R"(,"result":{}})");
    (void)co_await read_command(ws);  // the go-ahead for the next frames
    co_await send(ws, R"({"method":"Other.event","params":{}})");
    co_await send(ws, R"({"id":77,"result":{}})");
    co_await send(ws, R"({"method":"Page.navigatedWithinDocument","params":{}})");
    (void)co_await read_command(ws);
  });
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await connect(peer);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(co_await chrome_call(*conn, "Page.navigate", {}));
    CO_REQUIRE_EQ(conn->events.size(), 1u);
    const std::vector<std::string> names = {"Page.loadEventFired", "Page.navigatedWithinDocument"};
    EXPECT_TRUE(co_await wait_for_chrome_event(*conn, names, std::chrono::milliseconds(0)));
    EXPECT_TRUE(conn->events.empty());
    EXPECT_TRUE(co_await chrome_send(*conn, "Go.on", {}));
    EXPECT_TRUE(co_await wait_for_chrome_event(*conn, names, std::chrono::seconds(10)));
    EXPECT_TRUE(conn->events.empty());  // Other.event was read and dropped
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(co_await wait_for_chrome_event(*conn, names, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  }());
}

TEST(DevTools, ASilentListenerFailsTheAttachWithinTheHandshakeLimit) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket held(io);
  acceptor.async_accept(held, [](const boost::system::error_code&) {});
  std::thread accepting([&] { io.run(); });
  DevToolsSettings s;
  s.handshake_timeout = std::chrono::milliseconds(300);
  const std::string address = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/devtools/page/x";
  auto r = run(chrome_connect(address, s));
  accepting.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not attach to Chrome (")) << r.error();
  EXPECT_TRUE(r.error().ends_with(")"));
}

TEST(DevTools, AClosedPortFailsTheAttachAndTheHttpRead) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto attach = run(chrome_connect("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/x"));
  ASSERT_FALSE(attach);
  EXPECT_TRUE(attach.error().starts_with("could not attach to Chrome (")) << attach.error();
  auto http = run(chrome_http_json(port, "/json/version"));
  ASSERT_FALSE(http);
  EXPECT_NE(http.error().find("connection"), std::string::npos) << http.error();
}

// "/json/version" answers and what the browser socket address becomes.
TEST(DevTools, TheDebuggerAddressMustBeALoopbackSocketOnTheProbedPort) {
  struct Case {
    std::string body;  // {port} stands for the peer's port
    std::string want;  // the address, or "error: ..."
  };
  const std::vector<Case> cases = {
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:{port}/devtools/browser/a"})", "ws://127.0.0.1:{port}/devtools/browser/a"},
      {R"({"webSocketDebuggerUrl":"ws://localhost:{port}/devtools/browser/a"})", "ws://localhost:{port}/devtools/browser/a"},
      {R"({"webSocketDebuggerUrl":"ws://[::1]:{port}/devtools/browser/a"})", "ws://[::1]:{port}/devtools/browser/a"},
      {R"({"webSocketDebuggerUrl":"ws://192.0.2.7:{port}/devtools/browser/a"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1.example:{port}/x"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"webSocketDebuggerUrl":"wss://127.0.0.1:{port}/devtools/browser/a"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/a"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/a"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"webSocketDebuggerUrl":5})", "error: " + std::string(kNoDebuggerAddress)},
      {R"({"Browser":"Chrome/1"})", "error: " + std::string(kNoDebuggerAddress)},
      {R"(["webSocketDebuggerUrl"])", "error: " + std::string(kNoDebuggerAddress)},
  };
  for (const auto& c : cases) {
    auto with_port = [](std::string text, std::uint16_t port) {
      for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
      return text;
    };
    // The port is known once the peer listens; the body is read per request.
    auto body = std::make_shared<std::string>();
    net::HttpServer server(test::shared_runtime().executor(),
                           [body](net::ServerRequest&, net::Responder& res) -> asio::awaitable<void> {
                             co_await res.send(200, {}, *body);
                           });
    ASSERT_TRUE(server.listen());
    *body = with_port(c.body, server.port());
    auto r = run(chrome_debugger_url(server.port()));
    EXPECT_EQ(r ? *r : "error: " + r.error(), with_port(c.want, server.port())) << c.body;
  }
}

TEST(DevTools, TheHttpReadParsesAnyStatusAndReportsTheParserOnGarbage) {
  ScriptedPeer json_peer([](net::WebSocket&) -> asio::awaitable<void> { co_return; }, R"({"a":[1]})");
  json_peer.set_status(404);
  auto ok = run(chrome_http_json(json_peer.port(), "/json/version"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::dump(*ok), R"({"a":[1]})");

  ScriptedPeer garbage([](net::WebSocket&) -> asio::awaitable<void> { co_return; }, "<html>not json</html>");
  auto bad = run(chrome_http_json(garbage.port(), "/json/version"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  auto url = run(chrome_debugger_url(garbage.port()));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), bad.error());
}

}  // namespace
}  // namespace cvn::chrome
