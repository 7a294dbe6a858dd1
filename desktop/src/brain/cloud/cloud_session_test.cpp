#include "brain/cloud/cloud_session.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_requests.hpp"
#include "brain/cloud/cloud_test_util.hpp"
#include "common/json.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::CloudReply;
using cvn::test::J;

constexpr std::string_view kRenew = "POST /api/devices/token";

struct CloudTokens : ::testing::Test, test::CloudFixture {
  Result<std::string> token() { return run(get_account_access_token(*brain)); }
};

TEST_F(CloudTokens, FreshOnlyWithMoreThanAMinuteLeft) {
  cloud.always(std::string(kRenew), CloudReply::json(200, R"({"access_token":"renewed","expires_in_seconds":600})"));
  struct Case {
    bj::value expires_at;  // null: absent
    std::string want;
  } cases[] = {
      {bj::value(now() + 60'001), "old"},
      {bj::value(now() + 60'000), "renewed"},
      {bj::value(static_cast<double>(now()) + 60'000.5), "old"},
      {bj::value(), "renewed"},
      {bj::value(0), "renewed"},
      {bj::value("soon"), "renewed"},
  };
  for (const auto& c : cases) {
    auto s = session("old", 0);
    if (c.expires_at.is_null())
      s.erase("expiresAt");
    else
      s["expiresAt"] = c.expires_at;
    sign_in(s);
    EXPECT_EQ(token(), c.want) << json::dump(c.expires_at);
  }
  EXPECT_EQ(cloud.requests_to(kRenew).size(), 4u);
}

TEST_F(CloudTokens, RenewalRewritesThreeKeysInPlace) {
  cloud.always(std::string(kRenew), CloudReply::json(200, R"({"access_token":"new","refresh_token":"ignored"})"));
  auto s = session("old", 10);
  s["baseUrl"] = " " + cloud.base() + "/// ";
  s["companyId"] = "c1";
  sign_in(s);
  // The settings name another address; the session's own is used.
  store->set_storage_value("settings", J(R"({"cloud":{"baseUrl":"https://elsewhere.invalid"}})"));
  EXPECT_EQ(token(), "new");

  const auto sent = cloud.requests_to(kRenew);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, std::string(R"({"device_id":")") + std::string(test::kDevice) + R"(","refresh_token":"refresh-1"})");
  EXPECT_EQ(sent[0].header("authorization"), "");
  const auto stored = stored_value("cloudSession");
  EXPECT_EQ(json::dump(stored), json::dump(bj::object{{"baseUrl", cloud.base()},
                                                     {"deviceId", std::string(test::kDevice)},
                                                     {"accessToken", "new"},
                                                     {"refreshToken", "refresh-1"},
                                                     {"expiresAt", now() + 900'000},
                                                     {"companyId", "c1"}}));
}

TEST_F(CloudTokens, RenewalAnswers) {
  struct Case {
    CloudReply reply;
    std::string error;  // empty: succeeds with "t2"
    bool session_kept;
    std::int64_t expires_in_ms = 0;
  } cases[] = {
      {CloudReply::json(200, R"({"access_token":"t2","expires_in_seconds":120})"), "", true, 120'000},
      {CloudReply::json(200, R"({"access_token":"t2","expires_in_seconds":0})"), "", true, 900'000},
      {CloudReply::json(401, "{}"), std::string(kCloudLinkExpired), false},
      {CloudReply::json(403, "{}"), std::string(kCloudLinkExpired), false},
      {CloudReply::json(500, "{}"), "Corvane could not renew the link (500). Trying again shortly.", true},
      {CloudReply::json(200, "not json"), std::string(kCloudLinkExpired), false},
      {CloudReply::json(200, R"({"access_token":""})"), std::string(kCloudLinkExpired), false},
  };
  for (const auto& c : cases) {
    cloud.queue(std::string(kRenew), c.reply);
    sign_in(session("t1", 0));
    const auto got = token();
    if (c.error.empty()) {
      EXPECT_EQ(got, "t2");
      EXPECT_EQ(stored_value("cloudSession").at("expiresAt"), bj::value(now() + c.expires_in_ms));
    } else {
      EXPECT_EQ(got, fail(c.error)) << c.reply.status;
    }
    EXPECT_EQ(!stored_value("cloudSession").is_null(), c.session_kept) << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(CloudTokens, WithoutARenewableSessionNothingIsAsked) {
  EXPECT_EQ(token(), fail(std::string(kCloudSignInNeeded)));
  sign_in(bj::object{{"accessToken", ""}, {"refreshToken", "r"}, {"deviceId", "d"}});
  EXPECT_EQ(token(), fail(std::string(kCloudSignInNeeded)));
  auto s = session("t1", 0);
  s.erase("refreshToken");
  sign_in(s);
  EXPECT_EQ(token(), fail(std::string(kCloudLinkExpired)));
  EXPECT_TRUE(stored_value("cloudSession").is_null());
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudTokens, TenStaleCallersCauseOneRenewal) {
  CloudReply slow = CloudReply::json(200, R"({"access_token":"shared"})");
  slow.stall = 200ms;
  cloud.always(std::string(kRenew), slow);
  sign_in(session("stale", 5));
  std::vector<std::future<Result<std::string>>> callers;
  for (int i = 0; i < 10; ++i)
    callers.push_back(boost::asio::co_spawn(runtime.executor(), get_account_access_token(*brain), boost::asio::use_future));
  for (auto& c : callers) EXPECT_EQ(c.get(), "shared");
  EXPECT_EQ(cloud.requests_to(kRenew).size(), 1u);
}

TEST_F(CloudTokens, AStalledRenewalFreesTheLockAtItsLimit) {
  auto settings = test::quick_link_settings();
  settings.exchange_limit = 300ms;
  settings.clock = &clock;
  configure_cloud_link(*brain, settings);
  CloudReply hung = CloudReply::json(200, R"({"access_token":"late"})");
  hung.stall = 20s;
  cloud.queue(std::string(kRenew), hung);
  cloud.always(std::string(kRenew), CloudReply::json(200, R"({"access_token":"next"})"));
  sign_in(session("stale", 5));
  const auto first = token();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Could not reach Corvane: ")) << first.error();
  EXPECT_TRUE(first.error().ends_with(".")) << first.error();
  EXPECT_EQ(stored_value("cloudSession").at("accessToken"), "stale");
  EXPECT_EQ(token(), "next");
}

TEST_F(CloudTokens, ASessionRemovedWhileWaitingEndsTheWait) {
  CloudReply refused = CloudReply::json(401, "{}");
  refused.stall = 500ms;
  cloud.always(std::string(kRenew), refused);
  sign_in(session("stale", 5));
  auto first = boost::asio::co_spawn(runtime.executor(), get_account_access_token(*brain), boost::asio::use_future);
  ASSERT_TRUE(cloud.wait_for_requests(kRenew, 1));
  auto second = boost::asio::co_spawn(runtime.executor(), get_account_access_token(*brain), boost::asio::use_future);
  EXPECT_EQ(first.get(), fail(std::string(kCloudLinkExpired)));
  EXPECT_EQ(second.get(), fail(std::string(kCloudSessionGone)));
  EXPECT_EQ(cloud.requests_to(kRenew).size(), 1u);
}

TEST_F(CloudTokens, CloudChatsRenewAStaleTokenThroughTheLink) {
  cloud.always(std::string(kRenew), CloudReply::json(200, R"({"access_token":"chat-token"})"));
  cloud.always("GET /api/device/chats", CloudReply::json(200, R"({"chats":[]})"));
  sign_in(session("stale", 5));
  chat::ChatRequest request;
  request.path = "/api/device/chats";
  const auto answer = run(chat::send_chat_request(*brain, std::move(request)));
  ASSERT_TRUE(answer) << answer.error();
  const auto asked = cloud.requests_to("GET /api/device/chats");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer chat-token");
}

}  // namespace
}  // namespace cvn::cloud
