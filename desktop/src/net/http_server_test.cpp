#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"
#include "support/http_fetch.hpp"
#include "support/run_sync.hpp"

namespace cvn::net {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using Reply = test::Fetched;

class HttpServerTest : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  HttpClient client_{rt_.executor().inner()};

  std::string url(const HttpServer& s, std::string_view path = "/") {
    return "http://127.0.0.1:" + std::to_string(s.port()) + std::string(path);
  }

  Reply call(Request req) {
    return test::run_sync(rt_, test::fetch_chunks(client_, std::move(req), RequestOptions().with_total_timeout(10s)));
  }

  // A plain blocking socket to the server, for what a well-behaved client never does.
  static tcp::socket raw_connect(asio::io_context& io, std::uint16_t port) {
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return s;
  }

  // Reads until the server closes; what arrived before.
  static std::string read_to_close(tcp::socket& s) {
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
      auto n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf, n);
    }
    return got;
  }
};

awaitable<void> echo(ServerRequest& req, Responder& res) {
  Headers h{{"Content-Type", "text/plain"}, {"X-Method", req.method}, {"X-Target", req.target}};
  if (auto a = req.headers.get("authorization")) h.add("X-Auth", std::string(*a));
  co_await res.send(200, std::move(h), req.body);
}

TEST_F(HttpServerTest, AnswersOnLoopbackAndKeepsConnectionsAlive) {
  HttpServer server(rt_.executor().inner(), echo);
  ASSERT_TRUE(server.listen());
  ASSERT_NE(server.port(), 0);
  for (int i = 0; i < 3; ++i) {
    auto r = call(Request("POST", url(server, "/mcp?x=1"), {{"Authorization", "Bearer t"}}, "body " + std::to_string(i)));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body(), "body " + std::to_string(i));
    EXPECT_EQ(r.headers.get("x-method").value_or(""), "POST");
    EXPECT_EQ(r.headers.get("x-target").value_or(""), "/mcp?x=1");
    EXPECT_EQ(r.headers.get("x-auth").value_or(""), "Bearer t");
  }
  EXPECT_EQ(server.open_connections(), 1u);
}

TEST_F(HttpServerTest, OneRequestPerConnectionWhenKeepAliveIsOff) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.keep_alive = false});
  ASSERT_TRUE(server.listen());
  auto r = call(Request("GET", url(server)));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("connection").value_or(""), "close");
}

TEST_F(HttpServerTest, RefusesOversizedHeadsAndBodies) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.header_limit = 4096, .body_limit = 1000});
  ASSERT_TRUE(server.listen());

  auto r = call(Request("GET", url(server), {{"X-Big", std::string(8000, 'h')}}));
  EXPECT_EQ(r.status, 431) << r.error;

  r = call(Request("POST", url(server), {}, std::string(1001, 'b')));
  EXPECT_EQ(r.status, 413) << r.error;

  r = call(Request("POST", url(server), {}, std::string(1000, 'b')));
  EXPECT_EQ(r.status, 200) << r.error;
}

TEST_F(HttpServerTest, CapsOpenConnections) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.max_connections = 2});
  ASSERT_TRUE(server.listen());
  asio::io_context io;
  auto a = raw_connect(io, server.port());
  auto b = raw_connect(io, server.port());
  cvn::test::eventually([&] { return server.open_connections() >= 2; });
  ASSERT_EQ(server.open_connections(), 2u);

  auto c = raw_connect(io, server.port());
  EXPECT_EQ(read_to_close(c), "") << "the third connection is closed at once";

  a.close();
  cvn::test::eventually([&] { return server.open_connections() <= 1; });
  EXPECT_EQ(call(Request("GET", url(server))).status, 200);
}

TEST_F(HttpServerTest, DropsAClientThatSendsTooSlowly) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.read_timeout = 200ms});
  ASSERT_TRUE(server.listen());
  asio::io_context io;
  auto s = raw_connect(io, server.port());
  asio::write(s, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_close(s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(HttpServerTest, StreamsServerSentEvents) {
  HttpServer server(rt_.executor().inner(), [](ServerRequest&, Responder& res) -> awaitable<void> {
    Headers h{{"Content-Type", "text/event-stream"}};
    co_await res.begin(200, std::move(h));
    for (int i = 1; i <= 3; ++i) {
      co_await res.write("data: " + std::to_string(i) + "\n\n");
      co_await rt::sleep(50ms);
    }
    co_await res.end();
  });
  ASSERT_TRUE(server.listen());
  auto r = call(Request("GET", url(server)));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.headers.get("content-type").value_or(""), "text/event-stream");
  EXPECT_EQ(r.chunks, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}));
  // The connection stays usable after a streamed reply.
  EXPECT_EQ(call(Request("GET", url(server))).chunks.size(), 3u);
  EXPECT_EQ(server.open_connections(), 1u);
}

TEST_F(HttpServerTest, HandlerFaultsBecome500) {
  HttpServer server(rt_.executor().inner(), [](ServerRequest& req, Responder& res) -> awaitable<void> {
    if (req.target == "/throw") throw std::runtime_error("boom");
    if (req.target == "/bad-header") {
      Headers h{{"X-Bad", "a\r\nSet-Cookie: x"}};
      auto st = co_await res.send(200, std::move(h), "no");
      EXPECT_FALSE(st);
    }
    co_return;  // "/silent": no reply at all
  });
  ASSERT_TRUE(server.listen());
  for (auto path : {"/throw", "/bad-header", "/silent"}) {
    auto r = call(Request("GET", url(server, path)));
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_FALSE(r.headers.contains("set-cookie")) << path;
  }
}

TEST_F(HttpServerTest, StopClosesEveryConnection) {
  std::atomic<bool> streaming = false;
  HttpServer server(rt_.executor().inner(), [&](ServerRequest&, Responder& res) -> awaitable<void> {
    Headers h{{"Content-Type", "text/event-stream"}};
    co_await res.begin(200, std::move(h));
    co_await res.write("data: hello\n\n");
    streaming = true;
    for (int i = 0; i < 100; ++i) {
      co_await rt::sleep(100ms);
      if (!co_await res.write(": ping\n\n")) co_return;
    }
  });
  ASSERT_TRUE(server.listen());
  const auto port = server.port();

  auto t0 = std::chrono::steady_clock::now();
  auto fut = asio::co_spawn(rt_.executor(), test::fetch_chunks(client_, Request("GET", url(server))),
                            asio::use_future);
  cvn::test::eventually([&] { return streaming.load(); });
  ASSERT_TRUE(streaming);
  server.stop();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  EXPECT_EQ(r.chunks.front(), "data: hello\n\n");
  EXPECT_NE(r.error.find("connection"), std::string::npos) << r.error;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  auto after = call(Request("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_NE(after.error.find("connection"), std::string::npos) << after.error;
}

TEST_F(HttpServerTest, ListenRefusesABusyPortAndNonAddresses) {
  HttpServer first(rt_.executor().inner(), echo);
  ASSERT_TRUE(first.listen());
  HttpServer second(rt_.executor().inner(), echo);
  EXPECT_FALSE(second.listen("127.0.0.1", first.port()));
  HttpServer third(rt_.executor().inner(), echo);
  EXPECT_FALSE(third.listen("localhost; rm -rf /"));
}

}  // namespace
}  // namespace cvn::net
