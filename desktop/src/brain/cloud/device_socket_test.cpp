#include "brain/cloud/device_socket.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/chat/remote_mirror.hpp"
#include "brain/cloud/cloud_test_util.hpp"
#include "brain/hook_slot.hpp"
#include "common/json.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::CloudReply;
using cvn::test::eventually;
using cvn::test::J;

constexpr std::string_view kRenew = "POST /api/devices/token";

CloudLinkSettings socket_settings() {
  auto s = test::quick_link_settings();
  s.heartbeat_interval = 100ms;
  return s;
}

struct DeviceSocket : ::testing::Test, test::CloudFixture {
  // Shared with the handler tasks, which may outlive the fixture's members.
  std::shared_ptr<brain::test::Recorder> handled = std::make_shared<brain::test::Recorder>();

  DeviceSocket() : CloudFixture(socket_settings()) {
    set_settings(bj::object{{"remoteControl", "on"}});
    sign_in(session("tok", 3'600'000));
    DeviceLinkHooks hooks;
    hooks.handle_device_message = [handled = handled](BrainPtr, ServerToDevice m,
                                                      DeviceConnection) -> boost::asio::awaitable<void> {
      handled->add(std::string(std::visit([](const auto& alt) { return alt.tag; }, m)));
      co_return;
    };
    brain::replace_hook_slot(*brain, std::move(hooks));
  }
  ~DeviceSocket() override { stop_device_socket(*brain, "off"); }

  std::string link_state() const {
    const auto s = stored_value("cloudLinkStatus");
    return s.is_object() ? std::string(s.at("state").as_string()) : std::string();
  }
  CloudLinkState& st() { return cloud_link_state(*brain); }
  bool restart_pending() {
    std::lock_guard lock(st().mutex);
    return st().restart_pending;
  }
};

TEST_F(DeviceSocket, HelloFirstThenHeartbeats) {
  sync_device_socket(*brain);
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 3));
  const auto frames = cloud.frames(0);
  EXPECT_EQ(frames[0], std::string(R"({"type":"hello","device_id":")") + std::string(test::kDevice) +
                           R"(","os":"linux","app_version":"1.5.98","folders":[],"capabilities":["lanes/1",)"
                           R"("lane/background_local","lane/isolated_browser","lane/interactive_desktop",)"
                           R"("tamsel/1","rida-vaziza/1","orrin/1"]})");
  EXPECT_EQ(frames[1], R"({"type":"heartbeat","busy":false})");
  EXPECT_EQ(frames[2], R"({"type":"heartbeat","busy":false})");
  EXPECT_EQ(cloud.upgrade_authorizations(), std::vector<std::string>{"Bearer tok"});
  const auto status = stored_value("cloudLinkStatus").as_object();
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status.begin()->key(), "state");
  EXPECT_EQ(status.at("state"), "connected");
  EXPECT_EQ(status.at("at"), bj::value(now()));
  EXPECT_EQ(status.at("deviceId"), bj::value(test::kDevice));
  EXPECT_EQ(cloud.sockets_accepted(), 1u);
}

TEST_F(DeviceSocket, OnlyParsedMessagesAreHandedOnAndTheLinkStaysOpen) {
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 1));
  cloud.push("not json");
  cloud.push(R"({"type":"Ping"})");
  cloud.push(R"({"type":"status_query","id":"nope"})");
  cloud.push(R"({"type":"ping"})");
  cloud.push(R"({"type":"cancel","id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})");
  ASSERT_TRUE(eventually([&] { return handled->calls().size() == 2; }));
  auto got = handled->calls();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"cancel", "ping"}));
  EXPECT_EQ(cloud.sockets_open(), 1u);
  EXPECT_EQ(cloud.sockets_accepted(), 1u);
  EXPECT_EQ(link_state(), "connected");
}

TEST_F(DeviceSocket, RemoteControlMustBeExactlyOn) {
  for (const char* settings : {R"({"remoteControl":"On"})", R"({"remoteControl":true})", R"({})"}) {
    auto s = J(settings).as_object();
    set_settings(s);
    sync_device_socket(*brain);
    EXPECT_EQ(link_state(), "off") << settings;
  }
  set_settings(bj::object{{"remoteControl", "on"}});
  store->set_storage_value("cloudSession", nullptr);
  sync_device_socket(*brain);
  EXPECT_EQ(link_state(), "signed-out");
  EXPECT_EQ(cloud.upgrade_attempts(), 0u);
}

TEST_F(DeviceSocket, RefusedTwiceWithinAMinuteRenewsOnce) {
  cloud.refuse_upgrades(401, 2);
  cloud.always(std::string(kRenew), CloudReply::json(200, R"({"access_token":"tok2"})"));
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 1));
  EXPECT_EQ(cloud.upgrade_authorizations(), (std::vector<std::string>{"Bearer tok", "Bearer tok2", "Bearer tok2"}));
  EXPECT_EQ(cloud.requests_to(kRenew).size(), 1u);
  EXPECT_EQ(link_state(), "connected");
}

TEST_F(DeviceSocket, BackOffDoublesAndResetsOnAConnection) {
  cloud.refuse_upgrades(500, 5);
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 1));
  const auto times = cloud.upgrade_times();
  ASSERT_EQ(times.size(), 6u);
  // Waits of 20, 40, 80, 160 and 200 ms (the cap), each plus up to 4 ms.
  const std::chrono::milliseconds least[] = {20ms, 40ms, 80ms, 160ms, 200ms};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_GE(times[i + 1] - times[i], least[i]) << i;
  std::lock_guard lock(st().mutex);
  EXPECT_EQ(st().backoff_ms, 20u);
}

TEST_F(DeviceSocket, RestartDelaysFollowTheSeries) {
  auto settings = test::quick_link_settings();
  settings.backoff_start = 1000ms;
  settings.backoff_max = 60'000ms;
  settings.clock = &clock;
  configure_cloud_link(*brain, settings);
  std::vector<std::uint64_t> next;
  for (int i = 0; i < 8; ++i) {
    schedule_device_socket_restart(*brain);
    ASSERT_TRUE(restart_pending());
    {
      std::lock_guard lock(st().mutex);
      next.push_back(st().backoff_ms);
    }
    // A stop clears the pending restart; its timer then starts nothing.
    stop_device_socket(*brain, "off");
    ASSERT_FALSE(restart_pending());
  }
  EXPECT_EQ(next, (std::vector<std::uint64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  device_socket_restart_timer(*brain);
  std::lock_guard lock(st().mutex);
  EXPECT_FALSE(st().socket_task);
}

TEST_F(DeviceSocket, NoRestartWithoutRemoteControlOrSession) {
  set_settings(bj::object{{"remoteControl", "off"}});
  schedule_device_socket_restart(*brain);
  EXPECT_FALSE(restart_pending());
  set_settings(bj::object{{"remoteControl", "on"}});
  store->set_storage_value("cloudSession", nullptr);
  schedule_device_socket_restart(*brain);
  EXPECT_FALSE(restart_pending());
}

TEST_F(DeviceSocket, ADeviceIdThatIsNoUuidEndsTheConnectionBeforeHello) {
  auto s = session("tok", 3'600'000);
  s["deviceId"] = "desk-7";
  sign_in(s);
  sync_device_socket(*brain);
  ASSERT_TRUE(eventually([&] { return cloud.sockets_accepted() >= 3; }));
  stop_device_socket(*brain, "off");
  EXPECT_TRUE(cloud.all_frames().empty());
  // Each handshake succeeded and reset the back-off, so it never grows past one doubling.
  std::lock_guard lock(st().mutex);
  EXPECT_LE(st().backoff_ms, 40u);
}

TEST_F(DeviceSocket, TheConnectionCarriesRelayedEventsAndWebTurnReplies) {
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 1));
  arm_turn_relay(*brain, "run-9", "c1");
  mirror_agent_events_to_cloud(*brain, J(R"({"type":"info","conv":"c1","text":"thinking"})"));
  {
    auto& remote = brain->state<chat::RemoteLinkState>();
    std::lock_guard lock(remote.mutex);
    ASSERT_TRUE(remote.outgoing);
    remote.outgoing->push(R"({"type":"pong"})");
  }
  ASSERT_TRUE(eventually([&] {
    const auto f = cloud.frames(0);
    return std::count(f.begin(), f.end(), R"({"type":"pong"})") == 1 &&
           std::count(f.begin(), f.end(),
                      R"({"type":"event","session":"run-9","seq":1,"kind":"agent_reflection","data":{"step":0,"thought":"thinking","decision":"continue"}})") == 1;
  }));
  stop_device_socket(*brain, "off");
  EXPECT_EQ(link_state(), "off");
  auto& remote = brain->state<chat::RemoteLinkState>();
  std::lock_guard lock(remote.mutex);
  EXPECT_FALSE(remote.outgoing);
}

TEST_F(DeviceSocket, ALostConnectionReconnects) {
  sync_device_socket(*brain);
  ASSERT_TRUE(cloud.wait_for_frames(0, 1));
  cloud.close_sockets();
  ASSERT_TRUE(cloud.wait_for_frames(1, 1));
  EXPECT_EQ(cloud.frames(1).front().find(R"({"type":"hello")"), 0u);
}

}  // namespace
}  // namespace cvn::cloud
