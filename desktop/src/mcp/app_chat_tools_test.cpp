// The chat tools end to end: the side panel's messages through the real
// router, a real agent turn against a scripted model endpoint on loopback.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/chat/page_state.hpp"
#include "mcp/app_tools.hpp"
#include "mcp/tool_routing.hpp"

namespace cvn::mcp::test {
namespace {

namespace bj = boost::json;
using agent::test::stream_events;
using cvn::test::eventually;
using cvn::test::J;
using cvn::test::ScriptedReply;

struct AppChatTest : agent::test::AgentTurnTest {
  AppChatTest() {
    hooks([](chat::RouterHooks &h) { chat::register_page_state_handlers(h); });
  }
  // A model reply that waits until the test lets it go.
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();

  void hold_next_reply(std::vector<std::string> events) {
    server.set_responder([opened = opened, events](const cvn::test::RecordedRequest &) {
      opened.wait_for(std::chrono::seconds(20));
      return ScriptedReply::sse(events);
    });
  }
  void release() { gate->set_value(); }

  std::future<AppToolOutcome> begin(std::string name, std::string_view args = "{}") {
    return boost::asio::co_spawn(runtime.executor(), execute_app_tool(*brain, std::move(name), J(args)),
                                 boost::asio::use_future);
  }
  AppToolOutcome tool(std::string name, std::string_view args = "{}") {
    auto f = begin(std::move(name), args);
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the tool did not end";
      return {};
    }
    return f.get();
  }
  bool idle() { return eventually([&] { return !agent::any_agent_runs(*brain); }); }
};

TEST_F(AppChatTest, ChatAnswersWithTheTurnsTextsAndTheToolsItUsed) {
  server.enqueue(ScriptedReply::sse(stream_events({"Looking."}, {{"tiny", "{}"}, {"lookup", "{}"}})));
  server.enqueue(ScriptedReply::sse(stream_events({}, {{"tiny", R"({"n":2})"}})));
  server.enqueue(ScriptedReply::sse(stream_events({"  All done.  "})));
  const auto answer = tool("app_chat", R"({"text":"  Check it  "})");
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(answer.text, "Looking.\n\nAll done.\n\n(tools used: tiny, lookup)");
  // Posted as the side panel's chat message, marked as coming from outside.
  EXPECT_EQ(stored().at(0).at("text"), "Check it");
  EXPECT_EQ(J(server.requests().at(0).body).at("messages").as_array().back().at("content"), "Check it");
}

TEST_F(AppChatTest, TextIsRequiredAndWaitFalseAnswersAtOnce) {
  const auto empty = tool("app_chat", R"({"text":"   "})");
  EXPECT_TRUE(empty.is_error);
  EXPECT_EQ(empty.text, "app_chat needs some text to send.");

  for (std::string_view wait : {"false", "null", "0", R"("")"}) {
    SCOPED_TRACE(wait);
    server.enqueue(ScriptedReply::sse(stream_events({"Later."})));
    const auto sent = tool("app_chat", R"({"text":"Go","wait":)" + std::string(wait) + "}");
    EXPECT_EQ(sent.text, "Sent to conversation c_1.");
    ASSERT_TRUE(idle());
  }
  // A non-empty text counts as "wait".
  server.enqueue(ScriptedReply::sse(stream_events({"Waited."})));
  EXPECT_EQ(tool("app_chat", R"({"text":"Go","wait":"false"})").text, "Waited.");
}

TEST_F(AppChatTest, ABusyChatIsRefusedAndALongTurnGivesTheProgressSentence) {
  hold_next_reply(stream_events({"Finally."}));
  const auto progress = tool("app_chat", R"({"text":"Slow one","timeoutSeconds":0.4})");
  EXPECT_FALSE(progress.is_error);
  EXPECT_EQ(progress.text,
            "The turn is still running after 0s. Call app_state to watch it, app_read_chat to read what it has said "
            "so far, or app_stop to end it.");
  const auto busy = tool("app_chat", R"({"text":"Another"})");
  EXPECT_TRUE(busy.is_error);
  EXPECT_EQ(busy.text, "Corvane is still answering in this chat. Wait for it, or call app_stop first.");
  EXPECT_EQ(J(tool("app_state").text).at("running"), true);
  release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(J(tool("app_read_chat", R"({"limit":1})").text).at("messages").at(0).at("text"), "Finally.");
}

TEST_F(AppChatTest, ASwitchDuringTheTurnReadsTheOtherConversation) {
  store::write_local_store_value(brain->store(), "conversations",
                                 J(R"([{"id":"c_1","title":"Test chat"},{"id":"c_2","title":"Other"}])"));
  store::write_local_store_value(brain->store(), "conv:c_2",
                                 J(R"([{"role":"user","text":"old"},{"role":"assistant","text":"Old answer."}])"));
  hold_next_reply(stream_events({"Answered in one."}));
  auto waiting = begin("app_chat", R"({"text":"Go"})");
  ASSERT_TRUE(eventually([&] { return agent::conversation_has_run(*brain, "c_1"); }));
  EXPECT_EQ(tool("app_open_chat", R"({"id":"c_2"})").text, "Switched to conversation c_2.");
  release();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get().text, "(the conversation changed to c_2)\n\nOld answer.");
}

TEST_F(AppChatTest, StopEndsTheRunningTurn) {
  EXPECT_EQ(tool("app_stop").text, "Nothing was running.");
  hold_next_reply(stream_events({"Never shown."}));
  EXPECT_EQ(tool("app_chat", R"({"text":"Go","wait":false})").text, "Sent to conversation c_1.");
  EXPECT_EQ(tool("app_stop").text, "Stopped.");
  EXPECT_TRUE(idle());
  release();
}

TEST_F(AppChatTest, ConversationsAreListedReadOpenedAndStarted) {
  store::write_local_store_value(brain->store(), "conversations",
                                 J(R"([{"id":"c_1","title":"Test chat","updatedAt":5},{"title":"No id"},{"id":"c_2"}])"));
  store::write_local_store_value(
      brain->store(), "conv:c_2",
      J(R"([{"role":"user","text":"a"},{"role":"tool","results":[{"name":"x"},{"name":"x"},{"id":1},7]},)"
        R"({"role":"assistant","text":"b"},{"role":5}])"));
  EXPECT_EQ(json::dump(J(tool("app_chats").text)),
            R"({"chats":[{"id":"c_1","title":"Test chat","updatedAt":5,"active":true},)"
            R"({"id":null,"title":"No id","updatedAt":null,"active":false},)"
            R"({"id":"c_2","title":null,"updatedAt":null,"active":false}]})");

  EXPECT_EQ(json::dump(J(tool("app_read_chat", R"({"id":"c_2","limit":3.7})").text)),
            R"({"id":"c_2","messages":[{"role":"tool","tools":["x","x"]},{"role":"assistant","text":"b"},)"
            R"({"role":"","text":null}]})");
  EXPECT_EQ(J(tool("app_read_chat", R"({"id":"c_2","limit":0.5})").text).at("messages").as_array().size(), 0u);
  EXPECT_EQ(J(tool("app_read_chat", R"({"id":"c_2","limit":500})").text).at("messages").as_array().size(), 4u);
  EXPECT_EQ(tool("app_read_chat", R"({"id":"nope"})").text, "Conversation nope has no messages.");
  EXPECT_EQ(tool("app_read_chat").text, "Conversation c_1 has no messages.");

  EXPECT_EQ(tool("app_open_chat").text, "app_open_chat needs a conversation id — app_chats lists them.");
  EXPECT_EQ(tool("app_open_chat", R"({"id":"C_2"})").text, "There is no conversation C_2.");
  EXPECT_EQ(tool("app_open_chat", R"({"id":" c_2 "})").text, "Switched to conversation c_2.");
  EXPECT_EQ(store::read_local_store_value(brain->store(), "activeConversationId"), "c_2");

  const auto fresh = tool("app_new_chat").text;
  const auto active = std::string(store::read_local_store_value(brain->store(), "activeConversationId").as_string());
  EXPECT_NE(active, "c_2");
  EXPECT_EQ(fresh, "Started a new conversation (" + active + ").");
  EXPECT_EQ(store::read_conversations(brain->store()).at(0).at("id").as_string(), active);
}

TEST_F(AppChatTest, ReadingWithNoConversationMakesOne) {
  store::write_local_store_value(brain->store(), "conversations", bj::array{});
  store::write_local_store_value(brain->store(), "activeConversationId", nullptr);
  const auto answer = tool("app_read_chat").text;
  const auto convs = store::read_conversations(brain->store());
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].at("title"), "New chat");
  EXPECT_EQ(answer, "Conversation " + std::string(convs[0].at("id").as_string()) + " has no messages.");
}

TEST(SummarizeTurnAnswer, NoWrittenAnswer) {
  EXPECT_EQ(summarize_turn_answer(J(R"([{"role":"assistant","text":"  "},{"role":"tool","results":[{"name":""}]}])").as_array()),
            "The turn ended without a written answer.");
  EXPECT_EQ(summarize_turn_answer(J(R"([{"role":"tool","results":[{"name":"a"}]}])").as_array()),
            "The turn ended without a written answer.\n\n(tools used: a)");
}

}  // namespace
}  // namespace cvn::mcp::test
