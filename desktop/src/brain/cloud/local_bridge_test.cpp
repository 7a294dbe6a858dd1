#include "brain/cloud/local_bridge.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brain/tools/governed_test_util.hpp"
#include "common/json.hpp"
#include "net/http_server.hpp"
#include "support/eventually.hpp"

namespace cvn::cloud {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::eventually;
using Clock = std::chrono::steady_clock;

// The program on the other end: records every frame with its time and,
// after the hello, sends its script.
class BridgePeer {
 public:
  explicit BridgePeer(rt::Runtime& runtime, std::vector<std::string> script = {})
      : script_(std::move(script)),
        server_(runtime.executor(), [](net::ServerRequest&, net::Responder& r) -> asio::awaitable<void> {
          co_await r.send(404, {}, "");
        }) {
    server_.on_websocket({}, [this](const net::ServerRequest&, net::WebSocket& ws) -> asio::awaitable<void> {
      std::size_t connection = 0;
      {
        std::lock_guard lock(mutex_);
        connection = ++connections_;
      }
      bool scripted = false;
      for (;;) {
        auto receive = ws.receive();
        auto got = co_await std::move(receive);
        if (!got || std::holds_alternative<net::WsClosed>(*got)) break;
        {
          std::lock_guard lock(mutex_);
          frames_.push_back({connection, std::get<net::WsMessage>(*got).data, Clock::now()});
        }
        if (!std::exchange(scripted, true))
          for (const auto& text : script_) {
            auto send = ws.send_text(text);
            co_await std::move(send);
          }
      }
      std::lock_guard lock(mutex_);
      ++closed_;
    });
    EXPECT_TRUE(server_.listen());
  }
  std::uint16_t port() const { return server_.port(); }

  struct Frame {
    std::size_t connection;
    std::string text;
    Clock::time_point at;
  };
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> texts(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& f : frames())
      if (json::parse(f.text)->at("type").as_string() == type) out.push_back(f.text);
    return out;
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::size_t closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::vector<std::string> script_;
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  std::size_t connections_ = 0;
  std::size_t closed_ = 0;
  net::HttpServer server_;
};

struct BridgeTest : tools::test::GovernedFixture {
  BridgeTest() {
    auto& t = fx.brain->state<BridgeTimings>();
    t.heartbeat = 400ms;
    t.retry = 50ms;
  }
  ~BridgeTest() override {
    settings("{}");
    apply_bridge_settings(*fx.brain);
  }
  void bridge(std::string_view json) {
    settings(json);
    apply_bridge_settings(*fx.brain);
  }
  std::string status() const {
    const auto v = stored("bridgeStatus");
    return v.is_string() ? std::string(v.get_string()) : std::string();
  }
};

TEST(BridgePort, ReadFromSettings) {
  const struct {
    std::string_view settings;
    std::uint16_t port;
  } cases[] = {{"{}", 9234},
               {R"({"bridgePort":0})", 9234},
               {R"({"bridgePort":70000})", 9234},
               {R"({"bridgePort":-5})", 9234},
               {R"({"bridgePort":"abc"})", 9234},
               {R"({"bridgePort":"8080"})", 8080},
               {R"({"bridgePort":8080.9})", 8080},
               {R"({"bridgePort":true})", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(read_bridge_port(cvn::test::J(c.settings).as_object()), c.port) << c.settings;
}

TEST_F(BridgeTest, HelloRepliesHeartbeatAndNothingForOtherMessages) {
  BridgePeer peer(fx.runtime, {R"({"type":"tool","name":"add_task","args":{"text":"milk"}})",
                               R"({"type":"ping"})", "not json",
                               R"({"type":"tool","id":7,"name":"add_task","args":{"text":"bread"}})"});
  const auto settings_text = fmt::format(R"({{"bridgeEnabled":true,"bridgePort":{}}})", peer.port());
  bridge(settings_text);
  ASSERT_TRUE(eventually([&] { return peer.texts("result").size() == 2; }));
  EXPECT_EQ(status(), "connected");
  const auto frames = peer.frames();
  EXPECT_EQ(frames[0].text, R"({"type":"hello","client":"agent-tasks","version":"0.1.0"})");
  std::vector<bj::value> results;
  for (const auto& r : peer.texts("result")) results.push_back(*json::parse(r));
  // Replies come in the order the tools end; match them by their text.
  const auto with_id = std::ranges::find_if(results, [](const bj::value& r) { return r.as_object().contains("id"); });
  ASSERT_NE(with_id, results.end());
  EXPECT_EQ(with_id->at("id"), 7);
  EXPECT_EQ(std::ranges::count_if(results, [](const bj::value& r) { return !r.as_object().contains("id"); }), 1);
  for (const auto& r : results) EXPECT_EQ(r.at("ok"), true);

  // The first heartbeat a whole interval after the hello, not with it.
  ASSERT_TRUE(eventually([&] { return !peer.texts("heartbeat").empty(); }));
  for (const auto& f : peer.frames())
    if (f.text == R"({"type":"heartbeat"})") {
      EXPECT_GE(f.at - frames[0].at, 350ms);
      break;
    }
  // Writing the same settings again keeps the connection.
  bridge(settings_text);
  EXPECT_EQ(peer.connections(), 1u);
  EXPECT_EQ(peer.texts("hello").size(), 1u);
}

TEST_F(BridgeTest, PortChangeReconnectsAndOffClosesAtOnce) {
  BridgePeer first(fx.runtime);
  BridgePeer second(fx.runtime);
  bridge(fmt::format(R"({{"bridgeEnabled":true,"bridgePort":{}}})", first.port()));
  ASSERT_TRUE(eventually([&] { return first.texts("hello").size() == 1; }));
  bridge(fmt::format(R"({{"bridgeEnabled":true,"bridgePort":"{}"}})", second.port()));
  ASSERT_TRUE(eventually([&] { return second.texts("hello").size() == 1; }));
  EXPECT_TRUE(eventually([&] { return first.closed() == 1; }));
  EXPECT_EQ(first.connections(), 1u);
  EXPECT_TRUE(eventually([&] { return status() == "connected"; }));

  bridge(fmt::format(R"({{"bridgeEnabled":false,"bridgePort":{}}})", second.port()));
  EXPECT_EQ(status(), "off");
  EXPECT_TRUE(eventually([&] { return second.closed() == 1; }));
}

TEST_F(BridgeTest, NobodyListeningIsDisconnectedAndRetried) {
  std::uint16_t port = 0;
  {
    BridgePeer gone(fx.runtime);
    port = gone.port();
  }
  bridge(fmt::format(R"({{"bridgeEnabled":true,"bridgePort":{}}})", port));
  EXPECT_TRUE(eventually([&] { return status() == "disconnected"; }));
}

// A listener of another user on the port: the bridge does not connect.
TEST_F(BridgeTest, ListenerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 8) != 0) ::_exit(4);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(5);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  bridge(fmt::format(R"({{"bridgeEnabled":true,"bridgePort":{}}})", port));
  EXPECT_TRUE(eventually([&] { return status() == "disconnected"; }));
  // Several retries later it is still not connected.
  const auto until = Clock::now() + 300ms;
  while (Clock::now() < until) {
    EXPECT_NE(status(), "connected");
    std::this_thread::sleep_for(20ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
}

}  // namespace
}  // namespace cvn::cloud
