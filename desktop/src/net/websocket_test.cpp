#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "net/http_server.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"
#include "support/run_sync.hpp"

namespace cvn::net {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

std::string text_of(const Result<WsReceived>& r) {
  if (!r) return "error: " + r.error();
  if (auto* m = std::get_if<WsMessage>(&*r)) return (m->binary ? "binary: " : "text: ") + m->data;
  const auto& c = std::get<WsClosed>(*r);
  return "closed " + std::to_string(c.code) + " " + c.reason;
}

// A WebSocket server on loopback that echoes every message, speaks "cvn.v1",
// wants a bearer token and records how each upgrade looked and how it ended.
class WebSocketTest : public ::testing::Test {
 protected:
  WebSocketTest() {
    WsServerOptions opt;
    opt.subprotocols = {"cvn.v1"};
    opt.check = [](const ServerRequest& req) {
      return req.headers.get("authorization").value_or("") == "Bearer t0k" ? 0 : 401;
    };
    server_.on_websocket(std::move(opt), [this](const ServerRequest& req, WebSocket& ws) -> awaitable<void> {
      {
        std::lock_guard lk(mu_);
        upgrades_.push_back(req);
      }
      for (;;) {
        auto got = co_await ws.receive();
        if (!got || std::holds_alternative<WsClosed>(*got)) {
          std::lock_guard lk(mu_);
          server_saw_ = text_of(got);
          co_return;
        }
        auto& m = std::get<WsMessage>(*got);
        if (m.data == "close please") {
          co_await ws.close(4001, "bye");
          co_return;
        }
        if (m.data == "big") {
          co_await ws.send_text(std::string(4096, 'x'));
          continue;
        }
        if (m.binary) {
          co_await ws.send_binary(m.data);
        } else {
          co_await ws.send_text(m.data);
        }
      }
    });
    EXPECT_TRUE(server_.listen());
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_.port()) + "/link?x=1"; }

  WsOptions authorized() const {
    WsOptions o;
    o.headers.add("Authorization", "Bearer t0k");
    o.subprotocols = {"other", "cvn.v1"};
    return o;
  }

  Result<WebSocket> connect(WsOptions o) { return test::run_sync(rt_, ws_connect(url(), std::move(o))); }

  std::string server_saw() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lk(mu_);
        if (!server_saw_.empty()) return server_saw_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return "nothing";
  }

  rt::Runtime rt_;
  HttpServer server_{rt_.executor().inner(), [](ServerRequest&, Responder& res) -> awaitable<void> {
                       co_await res.send(404, {}, "not here");
                     }};
  std::mutex mu_;
  std::vector<ServerRequest> upgrades_;
  std::string server_saw_;
};

TEST_F(WebSocketTest, EchoesWithSubprotocolAndBearerHeaderThenCloses) {
  auto ws = connect(authorized());
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ(ws->subprotocol(), "cvn.v1");

  auto replies = test::run_sync(rt_, [&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    co_await ws->send_text("hello");
    co_await ws->send_binary(std::string("\x00\x01\xff", 3));
    out.push_back(text_of(co_await ws->receive()));
    out.push_back(text_of(co_await ws->receive()));
    co_await ws->close(1000, "done");
    out.push_back(text_of(co_await ws->receive()));
    co_return out;
  }());
  EXPECT_EQ(replies, (std::vector<std::string>{"text: hello", std::string("binary: \x00\x01\xff", 11),
                                               "closed 1000 done"}));
  EXPECT_EQ(server_saw(), "closed 1000 done");

  std::lock_guard lk(mu_);
  ASSERT_EQ(upgrades_.size(), 1u);
  EXPECT_EQ(upgrades_[0].target, "/link?x=1");
  EXPECT_EQ(upgrades_[0].headers.get("sec-websocket-protocol").value_or(""), "other, cvn.v1");
  EXPECT_FALSE(upgrades_[0].headers.contains("origin")) << "no Origin unless asked";
}

TEST_F(WebSocketTest, OriginIsSentOnlyWhenGiven) {
  auto o = authorized();
  o.origin = "http://127.0.0.1";
  ASSERT_TRUE(connect(o));
  cvn::test::eventually([&] { return !upgrades_.empty(); });
  std::lock_guard lk(mu_);
  ASSERT_EQ(upgrades_.size(), 1u);
  EXPECT_EQ(upgrades_[0].headers.get("origin").value_or(""), "http://127.0.0.1");
}

TEST_F(WebSocketTest, RefusedAndFailedOpeningsSayWhy) {
  auto no_token = connect(WsOptions());
  ASSERT_FALSE(no_token);
  EXPECT_NE(no_token.error().find("could not open WebSocket"), std::string::npos);
  EXPECT_NE(no_token.error().find("401"), std::string::npos) << no_token.error();

  // wss against a server that speaks no TLS.
  auto tls = test::run_sync(rt_, ws_connect("wss://127.0.0.1:" + std::to_string(server_.port()) + "/", authorized()));
  ASSERT_FALSE(tls);
  EXPECT_NE(tls.error().find("TLS"), std::string::npos) << tls.error();

  auto bad = test::run_sync(rt_, ws_connect("http://127.0.0.1/", WsOptions()));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("ws://"), std::string::npos) << bad.error();

  rt::CancelToken token;
  token.cancel();
  auto o = authorized();
  o.cancel = token;
  auto cancelled = connect(o);
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().find("cancelled"), std::string::npos) << cancelled.error();
}

TEST_F(WebSocketTest, PeerCloseCodeIsReportedOnEveryLaterReceive) {
  auto ws = connect(authorized());
  ASSERT_TRUE(ws) << ws.error();
  auto seen = test::run_sync(rt_, [&]() -> awaitable<std::vector<std::string>> {
    co_await ws->send_text("close please");
    std::vector<std::string> out;
    out.push_back(text_of(co_await ws->receive()));
    out.push_back(text_of(co_await ws->receive()));
    auto st = co_await ws->send_text("too late");
    out.push_back(st ? "sent" : "send failed");
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 4001 bye", "closed 4001 bye", "send failed"}));
}

TEST_F(WebSocketTest, PingIsAnsweredAndTimedOutReceivesKeepTheConnection) {
  auto ws = connect(authorized());
  ASSERT_TRUE(ws) << ws.error();
  auto seen = test::run_sync(rt_, [&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto pong = co_await ws->ping(2s);
    out.push_back(pong ? "pong" : pong.error());
    // A receive that times out leaves the connection usable.
    auto nothing = co_await rt::with_timeout(50ms, ws->receive());
    out.push_back(nothing ? "message" : "timed out");
    co_await ws->send_text("still here");
    out.push_back(text_of(co_await ws->receive()));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"pong", "timed out", "text: still here"}));
}

TEST_F(WebSocketTest, MessagesOverTheLimitFailTheConnection) {
  auto o = authorized();
  o.max_message = 1024;
  auto ws = connect(o);
  ASSERT_TRUE(ws) << ws.error();
  auto got = test::run_sync(rt_, [&]() -> awaitable<std::string> {
    co_await ws->send_text("big");
    co_return text_of(co_await ws->receive());
  }());
  EXPECT_EQ(got, "error: WebSocket message too large");
  // The sender hears why: a close frame with 1009, not a dropped connection.
  EXPECT_EQ(server_saw(), "closed 1009 ");
}

TEST_F(WebSocketTest, TheServerClosesWith1009OnAMessageOverItsLimit) {
  HttpServer small(rt_.executor().inner(), [](ServerRequest&, Responder& res) -> awaitable<void> {
    co_await res.send(404, {}, "not here");
  });
  WsServerOptions opt;
  opt.max_message = 1024;
  small.on_websocket(std::move(opt), [](const ServerRequest&, WebSocket& ws) -> awaitable<void> {
    for (;;) {
      auto got = co_await ws.receive();
      if (!got || std::holds_alternative<WsClosed>(*got)) co_return;
      co_await ws.send_text(std::get<WsMessage>(*got).data);
    }
  });
  ASSERT_TRUE(small.listen());
  auto ws = test::run_sync(rt_, ws_connect("ws://127.0.0.1:" + std::to_string(small.port()) + "/", WsOptions()));
  ASSERT_TRUE(ws) << ws.error();
  auto seen = test::run_sync(rt_, [&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    co_await ws->send_text(std::string(1024, 'a'));
    out.push_back(text_of(co_await ws->receive()));
    co_await ws->send_text(std::string(1025, 'b'));
    out.push_back(text_of(co_await ws->receive()));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"text: " + std::string(1024, 'a'), "closed 1009 "}));
}

TEST_F(WebSocketTest, ServerStopEndsTheConnection) {
  auto ws = connect(authorized());
  ASSERT_TRUE(ws) << ws.error();
  server_.stop();
  auto got = test::run_sync(rt_, [&]() -> awaitable<std::string> { co_return text_of(co_await ws->receive()); }());
  EXPECT_EQ(got, "closed 1006 ");
}

}  // namespace
}  // namespace cvn::net
