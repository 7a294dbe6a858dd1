#include "brain/chat/chat_path.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/router_test_util.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using test::eventually;

using cvn::test::J;

struct ChatPath : ::testing::Test, test::RouterFixture {
  // Written by the runtime's threads, read by the test.
  std::mutex turns_mu;
  std::vector<std::string> turns_seen;
  std::vector<std::string> turns() {
    std::lock_guard lk(turns_mu);
    return turns_seen;
  }
  ChatPath() {
    store::write_local_store_value(brain->store(), "activeConversationId", "c_1");
    hooks([this](RouterHooks& h) {
      h.ensure_active_conversation = [](brain::Brain& b) {
        return std::string(store::read_local_store_value(b.store(), "activeConversationId").as_string());
      };
      h.handle_slash_command = [](BrainPtr, std::string text, bj::array) -> boost::asio::awaitable<bool> {
        co_return text == "/help";
      };
      h.run_agent_turn = [this](BrainPtr b, ChatTurn t) -> boost::asio::awaitable<void> {
        const auto runs = agent::list_agent_runs(*b);
        std::string seen = t.text + " | " + std::string(runs.at(0).as_object().at("label").as_string()) + " | " +
                           t.conversation.value_or("-") + " | " + std::to_string(t.files.size());
        std::lock_guard lk(turns_mu);
        turns_seen.push_back(std::move(seen));
        co_return;
      };
    });
    connect();
  }
  void chat(std::string_view message) {
    post(J(message));
    post(J(R"({"type":"marker_done"})"));
  }
};

TEST_F(ChatPath, ARunStartsWithTheLabelOfItsOrigin) {
  chat(R"({"type":"chat","text":"hello","agent":"  ","files":[{"name":"a.txt"}]})");
  ASSERT_TRUE(eventually([&] { return turns().size() == 1 && !agent::any_agent_runs(*brain); }));
  chat(R"({"type":"chat","text":"from outside","origin":"external"})");
  ASSERT_TRUE(eventually([&] { return turns().size() == 2 && !agent::any_agent_runs(*brain); }));
  chat(R"({"type":"chat","text":"hi","agent":"research"})");
  ASSERT_TRUE(eventually([&] { return turns().size() == 3; }));
  EXPECT_EQ(turns(), (std::vector<std::string>{"hello | Chat | c_1 | 1", "from outside | Another app | c_1 | 0",
                                             "hi | Chat with research | c_1 | 0"}));
}

TEST_F(ChatPath, SlashCommandsAndBusyConversationsStartNoRun) {
  chat(R"({"type":"chat","text":"/help"})");
  auto busy = agent::register_agent_run(
      *brain, agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "Chat"), "c_1"));
  chat(R"({"type":"chat","text":"/unknown keep going until done"})");
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0], R"({"type":"info","level":"notice","conv":"c_1","text":"This conversation is still )"
                             R"(working on the last request. Wait for it to finish, or press Stop."})");
  EXPECT_TRUE(page("longtask_offer").empty());  // refused before the offer
  agent::finish_agent_run(*brain, *busy);
  EXPECT_TRUE(turns().empty());
}

TEST_F(ChatPath, LongTaskPhrasesAddAnOfferAndStillStartTheRun) {
  const std::string text = "Please KEEP GOING UNTIL it works. " + std::string(500, 'x');
  chat(bj::serialize(bj::object{{"type", "chat"}, {"text", text}}));
  ASSERT_TRUE(eventually([&] { return turns().size() == 1 && !agent::any_agent_runs(*brain); }));
  ASSERT_EQ(page("longtask_offer").size(), 1u);
  const auto offer = J(page("longtask_offer")[0]).as_object();
  EXPECT_EQ(offer.at("goal").as_string(), text.substr(0, 400) + "…");
  EXPECT_EQ(offer.at("conv"), "c_1");
  EXPECT_EQ(store::read_local_store_value(brain->store(), "longtaskOffer:c_1").as_object().at("goal").as_string(),
            text);

  // A long task still in progress, or the setting switched off: no offer.
  store::write_local_store_value(brain->store(), "longtask:c_1", bj::object{{"status", "paused"}});
  chat(R"({"type":"chat","text":"do not stop until done"})");
  ASSERT_TRUE(eventually([&] { return turns().size() == 2 && !agent::any_agent_runs(*brain); }));
  store::write_local_store_value(brain->store(), "longtask:c_1", bj::object{{"status", "done"}});
  store::write_local_store_value(brain->store(), "settings", bj::object{{"longTaskAuto", false}});
  chat(R"({"type":"chat","text":"a long task please"})");
  ASSERT_TRUE(eventually([&] { return turns().size() == 3; }));
  EXPECT_EQ(page("longtask_offer").size(), 1u);
}

// Without an agent loop in the build the chat says so instead of ending silently.
TEST(ChatPathWithoutAgentLoop, TheChatSaysTheLoopIsNotAvailable) {
  test::RouterFixture f;
  store::write_local_store_value(f.brain->store(), "activeConversationId", "c_1");
  f.connect();
  f.post(J(R"({"type":"chat","text":"hello"})"));
  ASSERT_TRUE(eventually([&] { return !f.page("error").empty() && !agent::any_agent_runs(*f.brain); }));
  EXPECT_NE(f.page("error").front().find("The agent loop is not available in this build."), std::string::npos)
      << f.page("error").front();
}

TEST(ChatPathText, ClipAndPhrases) {
  EXPECT_EQ(clip_text("abc", 3), "abc");
  EXPECT_EQ(clip_text("abcd", 3), "abc…");
  EXPECT_EQ(clip_text("ääää", 3), "äää…");
  EXPECT_TRUE(mentions_long_task("Work on this overnight"));
  EXPECT_TRUE(mentions_long_task("Don't stop until it's fixed"));
  EXPECT_FALSE(mentions_long_task("a longer task that keeps going"));
}

}  // namespace
}  // namespace cvn::chat
