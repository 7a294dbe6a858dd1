#include "brain/chat/conversations.hpp"

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/chat/conversations_test_util.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/page_state.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

using Conversations = test::ConversationsFixture;

TEST_F(Conversations, EnsureActiveCreatesOnceAndRepairsStaleIds) {
  const std::string id = ensure_active_conversation(*store);
  const auto list = get("conversations").as_array();
  ASSERT_EQ(list.size(), 1u);
  const auto& record = list[0].as_object();
  EXPECT_EQ(record.at("id"), bj::value(id));
  EXPECT_EQ(record.at("title"), bj::value("New chat"));
  EXPECT_EQ(record.at("createdAt"), record.at("updatedAt"));
  EXPECT_EQ(id.size(), 10u);
  EXPECT_TRUE(id.starts_with("c_"));
  EXPECT_EQ(ensure_active_conversation(*store), id);
  EXPECT_EQ(get("conversations").as_array().size(), 1u);

  put("conversations", R"([{"id":"c_new"},{"id":"c_old"}])");
  for (const char* stale : {R"("c_gone")", "7"}) {
    put("activeConversationId", stale);
    EXPECT_EQ(ensure_active_conversation(*store), "c_new");
    EXPECT_EQ(get("activeConversationId"), bj::value("c_new"));
  }
  EXPECT_EQ(get("conversations").as_array().size(), 2u);
}

TEST_F(Conversations, NewChatGoesFirstWithTheTrimmedAgent) {
  put("conversations", R"([{"id":"c_old","title":"Old"}])");
  put("activeAgent", R"("  plan ")");
  const std::string id = create_new_chat(*store);
  auto list = get("conversations").as_array();
  EXPECT_EQ(list[0].as_object().at("id"), bj::value(id));
  EXPECT_EQ(list[0].as_object().at("agent"), bj::value("plan"));
  EXPECT_EQ(get("activeConversationId"), bj::value(id));

  for (const char* agent : {R"("   ")", "3"}) {
    put("activeAgent", agent);
    create_new_chat(*store);
    EXPECT_FALSE(get("conversations").as_array()[0].as_object().contains("agent")) << agent;
  }
}

TEST_F(Conversations, AgentOfTheActiveConversation) {
  put("conversations", R"([{"id":"c_a","agent":"  "},{"id":"c_b"}])");
  put("activeConversationId", R"("c_a")");
  put("activeAgent", R"("explore")");
  EXPECT_EQ(read_active_agent_id(*store), "explore");
  EXPECT_TRUE(set_conversation_agent(*store, "c_a", " plan"));
  EXPECT_EQ(read_active_agent_id(*store), "plan");
  EXPECT_FALSE(set_conversation_agent(*store, "c_zz", "plan"));
}

// Runs saving, titles, renames and new chats on several threads: every
// change survives, because each rewrites the list under the store's lock.
TEST_F(Conversations, ConcurrentSavesRenamesAndNewChatsLoseNothing) {
  constexpr int kConversations = 8;
  constexpr int kRounds = 25;
  bj::array list;
  for (int i = 0; i < kConversations; ++i) {
    bj::object c = new_conversation("New chat");
    c["id"] = "c_" + std::to_string(i);
    list.push_back(std::move(c));
  }
  store::write_local_store_value(*store, "conversations", list);

  std::vector<std::string> created(kRounds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConversations; ++i) {
    threads.emplace_back([this, i] {
      for (int r = 0; r < kRounds; ++r) {
        bj::array messages = {bj::parse(R"({"role":"user","text":"question"})")};
        messages.push_back(bj::parse("{\"role\":\"assistant\",\"text\":\"answer " + std::to_string(i) + "\"}"));
        save_conversation_messages(*brain, "c_" + std::to_string(i), messages, post);
      }
    });
    threads.emplace_back([this, i] {
      for (int r = 0; r < kRounds; ++r)
        rename_chat(*brain, "c_" + std::to_string(i), "Renamed " + std::to_string(i), nullptr);
    });
  }
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) created[r] = create_new_chat(*store);
  });
  for (auto& t : threads) t.join();

  const auto stored = get("conversations").as_array();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kConversations + kRounds));
  for (int i = 0; i < kConversations; ++i) {
    const auto* c = find_conversation(stored, "c_" + std::to_string(i));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->at("title"), bj::value("Renamed " + std::to_string(i)));
    EXPECT_EQ(c->at("preview"), bj::value("answer " + std::to_string(i)));
  }
  for (const auto& id : created) EXPECT_TRUE(find_conversation(stored, id)) << id;
  EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), created.size());
}

}  // namespace
}  // namespace cvn::chat
