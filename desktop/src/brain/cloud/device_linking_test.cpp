#include "brain/cloud/device_linking.hpp"

#include <gtest/gtest.h>

#include "brain/cloud/cloud_test_util.hpp"
#include "brain/cloud/link_state.hpp"
#include "common/json.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using cvn::test::CloudReply;
using cvn::test::eventually;
using cvn::test::J;

constexpr std::string_view kStart = "POST /api/device-links";
constexpr std::string_view kApproved =
    R"({"status":"approved","device_id":"0F1E2D3C4B5A69788796A5B4C3D2E1F0","access_token":"acc","refresh_token":"ref","expires_in_seconds":0})";

std::string start_reply(std::string_view token, std::uint64_t seconds, std::string_view uri = "/link/abc") {
  return std::string(R"({"code":"ABCD-1234","poll_token":")") + std::string(token) + R"(","verification_uri":")" +
         std::string(uri) + R"(","expires_in_seconds":)" + std::to_string(seconds) + R"(,"extra":true})";
}

std::string poll_of(std::string_view token) { return "GET /api/device-links/" + std::string(token); }

struct DeviceLinking : ::testing::Test, test::CloudFixture {
  Result<bj::object> start() { return run(cloud_link_start(*brain)); }
  std::string status(std::string_view token) {
    return std::string(read_link_flow_status(*brain, token).at("status").as_string());
  }
};

TEST_F(DeviceLinking, ApprovalLinksThisComputer) {
  set_settings(bj::object{{"theme", "dark"}});
  cloud.always(std::string(kStart), CloudReply::json(200, start_reply("pt-1", 600)));
  cloud.queue(poll_of("pt-1"), CloudReply::json(404, "{}"));
  cloud.queue(poll_of("pt-1"), CloudReply::json(500, "{}"));
  cloud.queue(poll_of("pt-1"), CloudReply::json(200, R"({"status":"pending"})"));
  cloud.queue(poll_of("pt-1"), CloudReply::json(200, R"({"status":"approved","device_id":"no-uuid","access_token":"a","refresh_token":"r","expires_in_seconds":5})"));
  cloud.always(poll_of("pt-1"), CloudReply::json(200, std::string(kApproved)));

  const auto started = start();
  ASSERT_TRUE(started) << started.error();
  const std::string name = (*started).at("deviceName").as_string().c_str();
  EXPECT_EQ(json::dump(*started), R"({"code":"ABCD-1234","pollToken":"pt-1","approvalUrl":")" + cloud.base() +
                                      R"(/link/abc","expiresInSeconds":600,"deviceName":")" + name + R"("})");
  const auto asked = cloud.requests_to(kStart);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"name":")" + name + R"(","os":"linux","app_version":"1.5.98"})");
  EXPECT_EQ(asked[0].header("authorization"), "");

  ASSERT_TRUE(eventually([&] { return status("pt-1") == "approved"; }));
  EXPECT_EQ(cloud.requests_to(poll_of("pt-1")).size(), 5u);
  EXPECT_EQ(json::dump(stored_value("cloudSession")),
            json::dump(bj::object{{"baseUrl", cloud.base()},
                                  {"deviceId", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                  {"accessToken", "acc"},
                                  {"refreshToken", "ref"},
                                  {"expiresAt", now() + 900'000}}));
  EXPECT_EQ(stored_value("remoteDevice"), J(R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})"));
  EXPECT_EQ(stored_value("settings").at("remoteControl"), "on");
  EXPECT_EQ(stored_value("settings").at("theme"), "dark");
  EXPECT_TRUE(stored_value("linkFlow").is_null());
  EXPECT_EQ(get_device_id(*brain), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  // Remote control is on and the computer is linked: the device socket opens.
  ASSERT_TRUE(eventually([&] { return cloud.sockets_accepted() == 1; }));
  EXPECT_EQ(cloud.upgrade_authorizations().front(), "Bearer acc");
}

TEST_F(DeviceLinking, StartFailuresLeaveTheEarlierFlow) {
  cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt-1", 600)));
  cloud.always(poll_of("pt-1"), CloudReply::json(200, R"({"status":"pending"})"));
  ASSERT_TRUE(start());
  const auto flow = stored_value("linkFlow");
  EXPECT_EQ(json::dump(flow), R"({"pollToken":"pt-1","expiresAt":)" + std::to_string(now() + 600'000) + "}");
  // The poll token fetches the device's tokens: it stays out of the file.
  ASSERT_TRUE(eventually([&] { return cvn::test::read_file(file()).find("linkFlow") != std::string::npos; }));
  EXPECT_EQ(cvn::test::read_file(file()).find("pt-1"), std::string::npos);

  struct Case {
    CloudReply reply;
    std::string error;
  } cases[] = {
      {CloudReply::json(503, "{}"), "Corvane could not start a link (503)."},
      {CloudReply::json(200, R"({"code":"c","poll_token":"p","verification_uri":"/v"})"),
       "Corvane returned an unexpected linking response."},
      {CloudReply::json(200, "<html>"), "Corvane returned an unexpected linking response."},
  };
  for (const auto& c : cases) {
    cloud.queue(std::string(kStart), c.reply);
    EXPECT_EQ(start(), fail(c.error));
  }
  store->set_storage_value("settings", J(R"({"cloud":{"baseUrl":"http://127.0.0.1:1"}})"));
  const auto unreachable = start();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Could not reach Corvane at http://127.0.0.1:1: ")) << unreachable.error();
  EXPECT_EQ(status("pt-1"), "pending");
  EXPECT_EQ(stored_value("linkFlow"), flow);
}

TEST_F(DeviceLinking, ApprovalAddresses) {
  struct Case {
    std::string uri;
    std::string want;
  } cases[] = {{"/approve?c=1", cloud.base() + "/approve?c=1"},
               {"https://corvane.example/a", "https://corvane.example/a"},
               {"", ""}};
  cloud.always("GET /api/device-links/*", CloudReply::json(200, R"({"status":"pending"})"));
  for (const auto& c : cases) {
    cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt", 600, c.uri)));
    const auto started = start();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->at("approvalUrl"), bj::value(c.want));
  }
}

TEST_F(DeviceLinking, ASecondStartReplacesTheFirst) {
  cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt-a", 600)));
  cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt-b", 600)));
  cloud.always("GET /api/device-links/*", CloudReply::json(200, R"({"status":"pending"})"));
  ASSERT_TRUE(start());
  ASSERT_TRUE(cloud.wait_for_requests(poll_of("pt-a"), 1));
  ASSERT_TRUE(start());
  EXPECT_EQ(status("pt-a"), "expired");
  EXPECT_EQ(status("pt-b"), "pending");
  ASSERT_TRUE(cloud.wait_for_requests(poll_of("pt-b"), 2));
  const auto first_polls = cloud.requests_to(poll_of("pt-a")).size();
  ASSERT_TRUE(cloud.wait_for_requests(poll_of("pt-b"), 5));
  EXPECT_EQ(cloud.requests_to(poll_of("pt-a")).size(), first_polls);
  EXPECT_EQ(stored_value("linkFlow").at("pollToken"), "pt-b");
}

TEST_F(DeviceLinking, TheDeadlineEndsTheFlow) {
  // No time at all: expired after the first wait, without a request.
  cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt-0", 0)));
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return status("pt-0") == "expired"; }));
  EXPECT_TRUE(cloud.requests_to(poll_of("pt-0")).empty());
  EXPECT_TRUE(stored_value("linkFlow").is_null());

  // Failing polls go on silently until the deadline passes.
  cloud.queue(std::string(kStart), CloudReply::json(200, start_reply("pt-1", 60)));
  cloud.always(poll_of("pt-1"), CloudReply::json(500, "{}"));
  ASSERT_TRUE(start());
  ASSERT_TRUE(cloud.wait_for_requests(poll_of("pt-1"), 3));
  EXPECT_EQ(status("pt-1"), "pending");
  clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(eventually([&] { return status("pt-1") == "expired"; }));
  EXPECT_TRUE(stored_value("linkFlow").is_null());
}

TEST_F(DeviceLinking, ARestartResumesOrDropsTheStoredFlow) {
  cloud.always(poll_of("pt-r"), CloudReply::json(200, R"({"status":"expired"})"));
  store->set_storage_value("linkFlow", bj::object{{"pollToken", "pt-r"}, {"expiresAt", now() + 60'000}});
  resume_link_flow(*brain);
  EXPECT_EQ(status("pt-r"), "pending");
  ASSERT_TRUE(eventually([&] { return status("pt-r") == "expired"; }));
  EXPECT_EQ(cloud.requests_to(poll_of("pt-r")).size(), 1u);
  EXPECT_TRUE(stored_value("linkFlow").is_null());

  store->set_storage_value("linkFlow", bj::object{{"pollToken", "pt-old"}, {"expiresAt", now()}});
  resume_link_flow(*brain);
  EXPECT_TRUE(stored_value("linkFlow").is_null());
  EXPECT_EQ(status("pt-old"), "expired");
}

}  // namespace
}  // namespace cvn::cloud
