#include "brain/chat/cloud_chat_live.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_test_util.hpp"
#include "common/json.hpp"
#include "net/http_server.hpp"
#include "rt/time.hpp"

namespace cvn::chat {
namespace {

using store::test::eventually;
using store::test::J;
using namespace std::chrono_literals;

TEST(ChatLiveUrl, FromTheBaseAddress) {
  EXPECT_EQ(live_socket_url("https://host.example/"), "wss://host.example/api/device/chats/live");
  EXPECT_EQ(live_socket_url("HTTP://host.example"), "ws://host.example/api/device/chats/live");
  EXPECT_EQ(live_socket_url("wss://other"), "wss://other/api/device/chats/live");
}

// The chat service on loopback: HTTP answers for the requests the socket's
// open makes, and a WebSocket endpoint whose behaviour each test sets.
struct FakeService {
  enum class Mode { relay, silent, refuse_404 };
  // What the handlers write comes first, so that it outlives the server and
  // the runtime whose threads run them.
  std::atomic<Mode> mode{Mode::relay};
  std::atomic<int> upgrades{0};
  test::Log<std::string> requests;
  test::Log<std::string> frames_in;  // text frames from the computer
  test::Log<std::chrono::steady_clock::time_point> upgrade_times;
  std::mutex out_mutex;
  std::vector<std::string> to_send;  // sent on every new connection
  rt::Runtime rt{rt::RuntimeSettings{2, 2}};
  net::HttpServer server;

  FakeService()
      : server(rt.executor(), [this](net::ServerRequest& req, net::Responder& res) -> boost::asio::awaitable<void> {
          requests.add(req.method + " " + req.target);
          net::Headers h;
          h.add("Content-Type", "application/json");
          std::string body = req.target == "/api/device/chats" ? R"({"chats":[],"unread_total":2})" : "{}";
          co_await res.send(200, std::move(h), std::move(body));
        }) {
    net::WsServerOptions options;
    options.check = [this](const net::ServerRequest& req) {
      upgrade_times.add(std::chrono::steady_clock::now());
      ++upgrades;
      if (req.headers.get("authorization") != std::optional<std::string_view>("Bearer tok")) return 401;
      return mode == Mode::refuse_404 ? 404 : 0;
    };
    server.on_websocket(options, [this](const net::ServerRequest&, net::WebSocket& ws) -> boost::asio::awaitable<void> {
      std::vector<std::string> out;
      {
        std::lock_guard lock(out_mutex);
        out = to_send;
      }
      if (mode == Mode::relay)
        for (auto& f : out) {
          auto sent = ws.send_text(f);
          co_await std::move(sent);
        }
      for (;;) {
        auto got = co_await ws.receive();
        if (!got) co_return;
        const auto* m = std::get_if<net::WsMessage>(&*got);
        if (!m) co_return;
        frames_in.add(m->data);
        if (mode == Mode::relay) {
          auto sent = ws.send_text(R"({"t":"ping"})");
          co_await std::move(sent);
        }
      }
    });
    EXPECT_TRUE(server.listen());
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

struct ChatLive : ::testing::Test {
  FakeService service;
  test::ChatFixture chat{service.base()};
  brain::Brain& b = *chat.brain;

  void TearDown() override {
    chat.sign_out();
    sync_live_chat_socket(b);
    EXPECT_TRUE(eventually([&] { return live_chat_task_done(b); }));
  }
};

TEST_F(ChatLive, OpensRelaysEventsAndNotifies) {
  const auto sender = *parse_uuid("44444444-4444-4444-8444-444444444444");
  const test::Member self = chat.self();
  const std::string id(test::kChat);
  auto sealed = seal_chat_payload({self.view()}, *parse_uuid(id), "sealed hello", std::nullopt);
  const std::string message = R"({"seq":3,"kind":"text","sender":")" + sender.text() +
                              R"(","sender_name":"Ana","body":")" + base64_encode(sealed.body) +
                              R"(","enc":)" + json::dump(write_record(sealed.envelope)) + "}";
  {
    std::lock_guard lock(service.out_mutex);
    service.to_send = {"garbage", R"({"t":"message","chat":")" + std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0") +
                                      R"(","message":)" + message + "}",
                       R"({"t":"contacts_changed"})",
                       R"({"t":"signal","chat":")" + id + R"(","from":")" + id + R"(","kind":"ice","data":"x"})"};
  }
  sync_live_chat_socket(b);
  ASSERT_TRUE(eventually([&] { return chat.posted_of_type("chat_event").size() == 2; }));
  EXPECT_EQ(chat.posted_of_type("chat_status").front(), J(R"({"type":"chat_status","connected":true})"));
  const auto events = chat.posted_of_type("chat_event");
  const auto& first = events[0].as_object().at("event").as_object();
  EXPECT_EQ(first.at("chat"), boost::json::value(id));
  EXPECT_EQ(first.at("message").as_object().at("body"), "sealed hello");
  EXPECT_EQ(first.at("message").as_object().at("sealed"), true);
  EXPECT_EQ(events[1], J(R"({"type":"chat_event","event":{"t":"contacts_changed"}})"));
  ASSERT_EQ(chat.notes.size(), 1u);
  EXPECT_EQ(chat.notes.all()[0], (std::pair<std::string, std::string>{"Ana", "sealed hello"}));
  // On open: the key registered and the chats list taken in; one refresh follows the events.
  EXPECT_TRUE(eventually([&] {
    int inbox = 0;
    for (auto& r : service.requests.all()) inbox += r == "GET /api/device/chats";
    return inbox >= 2;
  }));
  const auto reqs = service.requests.all();
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), "POST /api/device/chat-keys"), reqs.end());
  // Pings go out at the ticks after the first.
  EXPECT_TRUE(eventually([&] { return service.frames_in.size() >= 1; }));
  EXPECT_EQ(service.frames_in.all()[0], R"({"t":"ping"})");
  EXPECT_EQ(service.upgrades.load(), 1);
}

TEST_F(ChatLive, SilenceMakesItDialAgain) {
  service.mode = FakeService::Mode::silent;
  sync_live_chat_socket(b);
  ASSERT_TRUE(eventually([&] { return service.upgrades.load() >= 2; }));
  EXPECT_GE(service.frames_in.size(), 1u);  // it pinged before giving up
  const auto statuses = chat.posted_of_type("chat_status");
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], J(R"({"type":"chat_status","connected":true})"));
  EXPECT_EQ(statuses[1], J(R"({"type":"chat_status","connected":false})"));
}

TEST_F(ChatLive, NotAvailableWaitsLong) {
  service.mode = FakeService::Mode::refuse_404;
  sync_live_chat_socket(b);
  ASSERT_TRUE(eventually([&] { return service.upgrades.load() >= 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service.upgrades.load(), 1);
  EXPECT_EQ(chat.posted_of_type("chat_status").size(), 1u);  // connected false, once
  ASSERT_TRUE(eventually([&] { return service.upgrades.load() >= 2; }));
  const auto times = service.upgrade_times.all();
  EXPECT_GE(times[1] - times[0], 550ms);  // the not-available wait, not the short back-off
}

TEST_F(ChatLive, SignOutEndsTheTaskWithoutItsOwnStatus) {
  sync_live_chat_socket(b);
  ASSERT_TRUE(eventually([&] { return !chat.posted_of_type("chat_status").empty(); }));
  chat.sign_out();
  sync_live_chat_socket(b);
  ASSERT_TRUE(eventually([&] { return live_chat_task_done(b); }));
  std::this_thread::sleep_for(200ms);
  const auto statuses = chat.posted_of_type("chat_status");
  ASSERT_EQ(statuses.size(), 2u);  // true from the task, false from the switch
  EXPECT_EQ(statuses[1], J(R"({"type":"chat_status","connected":false})"));
  EXPECT_EQ(service.upgrades.load(), 1);
}

}  // namespace
}  // namespace cvn::chat
