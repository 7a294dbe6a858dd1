#include "brain/chat/remote_mirror.hpp"

#include <gtest/gtest.h>

#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_test_util.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

using cvn::test::J;

struct RemoteMirror : ::testing::Test, test::RouterFixture {
  rt::QueueReceiver<std::string> device = open_turn();

  rt::QueueReceiver<std::string> open_turn(std::optional<std::string> site_chat = "s1") {
    auto [tx, rx] = rt::make_queue<std::string>();
    auto& link = brain->state<RemoteLinkState>();
    std::lock_guard lock(link.mutex);
    RemoteTurn turn;
    turn.conversation = "c_r";
    turn.request_id = "11111111-2222-4333-8444-555555555555";
    turn.site_chat_id = std::move(site_chat);
    turn.seen = 42;
    link.turn = turn;
    link.outgoing = tx;
    return std::move(rx);
  }
  // Routes each message of the turn's conversation; what the device link got.
  std::vector<std::string> route(std::vector<std::string_view> messages) {
    for (auto m : messages) route_ui_message(*brain, J(m), std::string("c_r"));
    std::vector<std::string> sent;
    while (auto m = device.try_pop()) sent.push_back(*m);
    return sent;
  }
};

constexpr std::string_view kId = R"("id":"11111111-2222-4333-8444-555555555555")";

TEST_F(RemoteMirror, TheTurnClosesOnceWithTheRightMessage) {
  struct Case {
    std::vector<std::string_view> messages;
    std::string closing;
  } cases[] = {
      {{R"({"type":"error","error":5,"text":"  boom  "})", R"({"type":"running","value":false})"},
       std::string(R"({"type":"error",)") + std::string(kId) + R"(,"code":"turn_failed","message":"boom"})"},
      {{R"({"type":"assistant","text":"answer"})", R"({"type":"error","message":"late"})", R"({"type":"turn_done"})"},
       std::string(R"({"type":"error",)") + std::string(kId) + R"(,"code":"turn_failed","message":"late"})"},
      {{R"({"type":"error","error":"x"})", R"({"type":"assistant_done","text":" the answer "})",
        R"({"type":"running","value":true})", R"({"type":"turn_done"})"},
       std::string(R"({"type":"turn_done",)") + std::string(kId) + R"(,"text":" the answer ","served_by":""})"},
      {{R"({"type":"assistant","text":"   "})", R"({"type":"turn_done"})"},
       std::string(R"({"type":"error",)") + std::string(kId) +
           R"(,"code":"empty","message":"The model finished without writing an answer. Send the message again, or pick another model."})"},
  };
  for (const auto& c : cases) {
    device = open_turn();
    auto sent = route(c.messages);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.closing);
    EXPECT_TRUE(route({R"({"type":"turn_done"})"}).empty());  // closed: nothing more
  }
}

TEST_F(RemoteMirror, StepsCountAndDescribeWhatTheRunDoes) {
  const std::string long_label(400, 'l');
  auto sent = route({R"({"type":"tool","name":"navigate","args":{"url":"u"}})", R"({"type":"tool","label":"x"})",
                     R"({"type":"tool","name":"click","label":"  Click OK "})", R"({"type":"confirm","action":{}})",
                     R"({"type":"confirm","action":{"name":"pay"}})"});
  sent.push_back(route({std::string_view(R"({"type":"tool","name":"t","label":")" + long_label + R"("})")})[0]);
  ASSERT_EQ(sent.size(), 5u);
  const std::string id(kId);
  EXPECT_EQ(sent[0], R"({"type":"turn_step",)" + id + R"(,"seq":1,"step":{"tool":"navigate","detail":"{\"url\":\"u\"}"}})");
  EXPECT_EQ(sent[1], R"({"type":"turn_step",)" + id + R"(,"seq":2,"step":{"tool":"click","detail":"  Click OK "}})");
  EXPECT_EQ(sent[2], R"({"type":"turn_step",)" + id +
                         R"(,"seq":3,"step":{"tool":"approval","detail":"Waiting for you to approve an action on the computer"}})");
  EXPECT_EQ(sent[3], R"({"type":"turn_step",)" + id +
                         R"(,"seq":4,"step":{"tool":"approval","detail":"Waiting for you to approve pay on the computer"}})");
  EXPECT_EQ(sent[4], R"({"type":"turn_step",)" + id + R"(,"seq":5,"step":{"tool":"t","detail":")" +
                         std::string(299, 'l') + R"(…"}})");
}

TEST_F(RemoteMirror, OnlyTurnsClosedWithoutAnAnswerMarkTheSiteChat) {
  route({R"({"type":"assistant","text":"ok"})", R"({"type":"turn_done"})"});
  EXPECT_TRUE(store::read_local_store_value(brain->store(), "siteChats").is_null());
  device = open_turn();
  route({R"({"type":"turn_done"})"});
  EXPECT_EQ(json::dump(store::read_local_store_value(brain->store(), "siteChats")),
            R"({"s1":{"conv":"c_r","seen":42}})");
}

TEST_F(RemoteMirror, MessagesOfOtherConversationsAreNotMirrored) {
  route_ui_message(*brain, J(R"({"type":"turn_done","conv":"c_other"})"), std::string("c_r"));
  route_ui_message(*brain, J(R"({"type":"turn_done"})"), std::string("c_other"));
  route_ui_message(*brain, J(R"({"type":"turn_done"})"), std::nullopt);
  EXPECT_EQ(device.size(), 0u);
  route_ui_message(*brain, J(R"({"type":"turn_done","conv":"c_r"})"), std::nullopt);
  EXPECT_EQ(device.size(), 1u);
}

TEST(RemoteTurnFinal, StoppedBeatsEmpty) {
  RemoteTurn turn;
  turn.request_id = "r";
  EXPECT_EQ(final_remote_turn_event(turn, true).at("code"), "stopped");
  EXPECT_EQ(final_remote_turn_event(turn, true).at("message"), "Stopped on the computer before it answered.");
  turn.failure = " \u3000 ";  // blank in Unicode terms
  EXPECT_EQ(final_remote_turn_event(turn, false).at("code"), "empty");
}

}  // namespace
}  // namespace cvn::chat
