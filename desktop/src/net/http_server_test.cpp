#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

  // Reads until the text has arrived; what arrived until then.
  static std::string read_until(tcp::socket& s, std::string_view text) {
    std::string got;
    char buf[4096];
    while (got.find(text) == std::string::npos) {
      boost::system::error_code ec;
      auto n = s.read_some(asio::buffer(buf), ec);
      if (ec) {
        ADD_FAILURE() << "closed before \"" << text << "\" came: " << got;
        break;
      }
      got.append(buf, n);
    }
    return got;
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

// A handler whose "/hold" replies start at once and end when released; the
// requests stay in progress until then.
struct HoldingHandler {
  std::atomic<bool> released{false};
  RequestHandler handler() {
    return [this](ServerRequest& req, Responder& res) -> awaitable<void> {
      if (req.target != "/hold") {
        co_await echo(req, res);
        co_return;
      }
      Headers h{{"Content-Type", "text/plain"}};
      co_await res.begin(200, std::move(h));
      co_await res.write("held\n");
      while (!released) co_await rt::sleep(5ms);
      co_await res.end();
    };
  }
};

TEST_F(HttpServerTest, AFullServerEvictsTheLongestIdleConnectionButNoRequestInProgress) {
  HoldingHandler holding;
  HttpServer server(rt_.executor().inner(), holding.handler(),
                    ServerLimits{.max_connections = 2, .idle_timeout = 30s});
  ASSERT_TRUE(server.listen());
  asio::io_context io;
  auto idle = raw_connect(io, server.port());
  ASSERT_TRUE(cvn::test::eventually([&] { return server.open_connections() >= 1; }));
  auto busy = raw_connect(io, server.port());
  asio::write(busy, asio::buffer(std::string_view("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")));
  read_until(busy, "held\n");

  // The newcomer takes the idle connection's place.
  auto t0 = std::chrono::steady_clock::now();
  auto newcomer = raw_connect(io, server.port());
  EXPECT_EQ(read_to_close(idle), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the idle connection was closed by its time limit, not evicted";
  asio::write(newcomer, asio::buffer(std::string_view("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")));
  read_until(newcomer, "held\n");

  // Both places hold requests in progress: a third connection is refused.
  t0 = std::chrono::steady_clock::now();
  auto refused = raw_connect(io, server.port());
  EXPECT_EQ(read_to_close(refused), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(server.open_connections(), 2u);

  holding.released = true;
  read_until(busy, "0\r\n\r\n");
  read_until(newcomer, "0\r\n\r\n");
  // Both go back to waiting for a request, and a newcomer evicts one of them.
  EXPECT_TRUE(cvn::test::eventually([&] { return call(Request("GET", url(server))).status == 200; }));
}

TEST_F(HttpServerTest, IdleConnectionsHaveAShorterLimitThanRequestsInProgress) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.idle_timeout = 200ms, .read_timeout = 10s});
  ASSERT_TRUE(server.listen());
  asio::io_context io;

  auto silent = raw_connect(io, server.port());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_close(silent), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // A request in progress outlives the idle limit; once answered, the
  // connection is idle again and closed by it.
  auto slow = raw_connect(io, server.port());
  asio::write(slow, asio::buffer(std::string_view("GET /slow HTTP/1.1\r\n")));
  std::this_thread::sleep_for(600ms);  // three idle limits
  asio::write(slow, asio::buffer(std::string_view("Host: x\r\n\r\n")));
  t0 = std::chrono::steady_clock::now();
  const std::string got = read_to_close(slow);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_NE(got.find("X-Target: /slow"), std::string::npos) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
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

// Shapes of a request whose length two readers could take differently. Each
// is followed by a second request in the same bytes: it must never be
// answered where the first was refused.
TEST_F(HttpServerTest, AmbiguousRequestFramingIsRefusedAndEndsTheConnection) {
  HttpServer server(rt_.executor().inner(), echo, ServerLimits{.header_limit = 4096});
  ASSERT_TRUE(server.listen());
  const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
  const std::string head = "POST /first HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::size_t answered;
  } cases[] = {
      {"coding that is not chunked", head + "Transfer-Encoding: xchunked\r\n\r\n" + chunked_body, "400", 0},
      {"chunked not last", head + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked_body, "400", 0},
      {"chunked twice in a list", head + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked_body, "400", 0},
      {"chunked on two lines", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       "400", 0},
      {"chunked with a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked_body, "400",
       0},
      {"length with chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, "400",
       0},
      {"other coding with a length", head + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", "400", 0},
      {"listed lengths", head + "Content-Length: 5, 5\r\n\r\nhello", "400", 0},
      {"repeated length", head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "400", 0},
      {"differing lengths", head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400", 0},
      {"trailers beyond the header limit",
       head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: " + std::string(6000, 't') + "\r\n\r\n", "431",
       0},
      {"head and trailers beyond the header limit together",
       head + "X-H: " + std::string(3000, 'h') + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: " +
           std::string(3000, 't') + "\r\n\r\n",
       "431", 0},
      {"HTTP/1.0 chunked: answered, then closed",
       "POST /first HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_body,
       "200", 1},
      {"chunked in any case", head + "Transfer-Encoding: Chunked\r\n\r\n" + chunked_body, "200", 2},
      {"small trailers", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: t\r\n\r\n", "200", 2},
      {"one length", head + "Content-Length: 5\r\n\r\nhello", "200", 2},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = raw_connect(io, server.port());
    asio::write(s, asio::buffer(c.request + "GET /second HTTP/1.1\r\nHost: x\r\n\r\n"));
    s.shutdown(tcp::socket::shutdown_send);
    const std::string got = read_to_close(s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + c.status) << got;
    std::size_t answered = 0;
    for (auto at = got.find("X-Method:"); at != std::string::npos; at = got.find("X-Method:", at + 1)) ++answered;
    EXPECT_EQ(answered, c.answered) << got;
    if (c.answered > 0) {
      EXPECT_NE(got.find("\r\n\r\nhello"), std::string::npos) << got;
    }
  }
}

TEST_F(HttpServerTest, BodiesBeyondTheSharedBudgetGet503) {
  HoldingHandler holding;
  HttpServer server(rt_.executor().inner(), holding.handler(),
                    ServerLimits{.body_limit = 800, .body_budget = 1000});
  ASSERT_TRUE(server.listen());
  asio::io_context io;
  // A request being handled holds its body, and its share of the budget.
  auto held = raw_connect(io, server.port());
  asio::write(held, asio::buffer("POST /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 600\r\n\r\n" +
                                 std::string(600, 'a')));
  read_until(held, "held\n");

  auto send = [&](const std::string& request) {
    auto s = raw_connect(io, server.port());
    asio::write(s, asio::buffer(request));
    s.shutdown(tcp::socket::shutdown_send);
    return read_to_close(s);
  };
  const std::string chunk = "12c\r\n" + std::string(300, 'c') + "\r\n";  // 300 bytes
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"declared length beyond what is left",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b'), "503"},
      {"chunks beyond what is left",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + "0\r\n\r\n", "503"},
      {"a body that fits", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'b'), "200"},
      {"chunks that fit", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + "0\r\n\r\n",
       "200"},
  };
  for (const auto& c : cases) {
    const std::string got = send(c.request);
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.name << ": " << got;
  }

  // Once the held request is done with, its share is free again.
  holding.released = true;
  EXPECT_NE(read_to_close(held).find("0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(send(cases[0].request).substr(0, 12), "HTTP/1.1 200");
}

// ---- floods, from a child process so that both ends have descriptors enough

// This test program run again as a helper: one of its helper tests, chosen
// by the filter, with the variable set; standard input, output and error piped.
struct Helper {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;

  Helper(const std::string& filter, const std::string& variable) {
    int pin[2], pout[2], perr[2];
    if (::pipe2(pin, O_CLOEXEC) != 0 || ::pipe2(pout, O_CLOEXEC) != 0 || ::pipe2(perr, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pout[1], 1);
    posix_spawn_file_actions_adddup2(&actions, perr[1], 2);
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string filter_arg = "--gtest_filter=" + filter;
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter_arg.c_str()), nullptr};
    std::vector<std::string> env_text{variable};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pin[0]);
    ::close(pout[1]);
    ::close(perr[1]);
    in = pin[1];
    out = pout[0];
    err = perr[0];
  }
  ~Helper() {
    close_stdin();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
    ::close(err);
  }
  void close_stdin() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  // Closes standard input and waits for the helper to end; false when it
  // ended by a failure.
  bool finish() {
    close_stdin();
    int status = 0;
    const bool exited = ::waitpid(pid, &status, 0) == pid;
    pid = -1;
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // What is left on standard error.
  std::string rest_of_err() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
};

// A line from the descriptor that starts with the prefix, read within the limit.
std::optional<std::string> read_line_with(int fd, std::string_view prefix, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) continue;
    char ch;
    if (::read(fd, &ch, 1) != 1) return std::nullopt;
    if (ch != '\n') {
      line += ch;
      continue;
    }
    if (line.find(prefix) != std::string::npos) return line;
    line.clear();
  }
  return std::nullopt;
}

// Run by the flood test: opens idle connections to the port, says when half
// and all are open, and keeps them until its input closes.
TEST(HttpServerFloodHelper, OpensIdleConnections) {
  const char* spec = std::getenv("CVN_HTTP_FLOOD");
  if (!spec) GTEST_SKIP() << "only run by IdleFloodNeverLocksOutAGoodRequest";
  unsigned port = 0, count = 0;
  ASSERT_EQ(std::sscanf(spec, "%u:%u", &port, &count), 2);
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned opened = 0;
  for (; opened < count; ++opened) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    if (opened + 1 == count / 2) std::cout << "HALF" << std::endl;
  }
  std::cout << "OPENED " << opened << std::endl;
  char sink[64];
  while (::read(0, sink, sizeof sink) > 0) {
  }
}

TEST_F(HttpServerTest, IdleFloodNeverLocksOutAGoodRequest) {
  if (std::getenv("CVN_HTTP_FLOOD")) GTEST_SKIP();
  HttpServer server(rt_.executor().inner(), echo);
  ASSERT_TRUE(server.listen());
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const unsigned flood = static_cast<unsigned>(std::min<rlim_t>(10'000, lim.rlim_max - 64));

  Helper opener("HttpServerFloodHelper.OpensIdleConnections",
                fmt::format("CVN_HTTP_FLOOD={}:{}", server.port(), flood));
  ASSERT_GT(opener.pid, 0);

  auto timed_call = [&](std::chrono::milliseconds limit) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call(Request("GET", url(server, "/good")));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_LT(waited, limit);
    return waited;
  };
  // While the opener still opens, the listening queue can be full for a
  // moment and a connection attempt then waits for the kernel's second try
  // (one second): answered, but not bound to the second.
  ASSERT_TRUE(read_line_with(opener.out, "HALF", 60s));
  const auto opening = timed_call(5s);
  const auto opened = read_line_with(opener.out, "OPENED ", 60s);
  ASSERT_TRUE(opened);
  const auto held = timed_call(1s);
  std::cout << "good request during a flood of " << flood << " idle connections (" << *opened
            << "): answered after " << opening.count() << " ms while opening, " << held.count()
            << " ms with all open\n";
  EXPECT_LE(server.open_connections(), ServerLimits{}.max_connections);
  EXPECT_TRUE(opener.finish());
}

// Run by the descriptor test: a server under a limit of a few dozen
// descriptors, until its input closes.
TEST(HttpServerFdHelper, ServesUnderADescriptorLimit) {
  if (!std::getenv("CVN_HTTP_FD_LIMIT")) GTEST_SKIP() << "only run by AcceptPausesWhenOutOfDescriptors";
  rt::Runtime rt;
  HttpServer server(rt.executor().inner(), echo);
  ASSERT_TRUE(server.listen());
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 48;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  std::cout << "PORT " << server.port() << std::endl;
  char sink[64];
  while (::read(0, sink, sizeof sink) > 0) {
  }
}

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(HttpServerTest, AcceptPausesWhenOutOfDescriptors) {
  if (std::getenv("CVN_HTTP_FD_LIMIT")) GTEST_SKIP();
  Helper child("HttpServerFdHelper.ServesUnderADescriptorLimit", "CVN_HTTP_FD_LIMIT=1");
  ASSERT_GT(child.pid, 0);
  const auto port_line = read_line_with(child.out, "PORT ", 30s);
  ASSERT_TRUE(port_line);
  const auto port = static_cast<std::uint16_t>(std::stoi(port_line->substr(5)));

  asio::io_context io;
  std::vector<tcp::socket> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(raw_connect(io, port));
  ASSERT_TRUE(read_line_with(child.err, "accept failed on port", 30s)) << "the server never ran out";

  // Refusing for lack of descriptors costs next to nothing: no busy loop.
  const long before = cpu_ticks(child.pid);
  std::this_thread::sleep_for(1s);  // the span measured
  const long spent = cpu_ticks(child.pid) - before;
  EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 5) << "ticks of CPU time in one second";

  // Descriptors freed, the server accepts again.
  flood.clear();
  auto r = test::run_sync(rt_, test::fetch_chunks(client_, Request("GET", "http://127.0.0.1:" + std::to_string(port) + "/"),
                                                  RequestOptions().with_total_timeout(20s)),
                          30s);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_TRUE(child.finish());
  const std::string err = child.rest_of_err();
  std::size_t lines = 0;
  for (auto at = err.find("accept failed"); at != std::string::npos; at = err.find("accept failed", at + 1)) ++lines;
  EXPECT_EQ(lines, 0u) << "after the first, at most one line per interval: " << err;
}

}  // namespace
}  // namespace cvn::net
