#include "brain/chat/page_state.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/chat/conversations_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

using PageState = test::ConversationsFixture;

TEST_F(PageState, DeletingTheOnlyActiveConversationLeavesANewChat) {
  put("conversations", R"([{"id":"c_only","title":"x"}])");
  put("activeConversationId", R"("c_only")");
  put("conv:c_only", R"([{"role":"user","text":"hi"}])");
  put("plan:c_only", R"(["step"])");
  delete_chat(*brain, "c_only", post);
  const auto list = get("conversations").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("title"), bj::value("New chat"));
  EXPECT_EQ(get("activeConversationId"), list[0].as_object().at("id"));
  EXPECT_FALSE(store->read_store_value("conv:c_only"));
  EXPECT_FALSE(store->read_store_value("plan:c_only"));
  EXPECT_EQ(types(), (std::vector<std::string>{"chats", "history"}));
}

TEST_F(PageState, DeletingAnotherConversationKeepsTheActiveOne) {
  put("conversations", R"([{"id":"c_a"},{"id":"c_b"}])");
  put("activeConversationId", R"("c_a")");
  delete_chat(*brain, "c_b", post);
  EXPECT_EQ(get("activeConversationId"), bj::value("c_a"));
  EXPECT_EQ(get("conversations").as_array().size(), 1u);
  EXPECT_EQ(types(), std::vector<std::string>{"chats"});
  delete_chat(*brain, "", post);
  EXPECT_EQ(types(), std::vector<std::string>{"chats"});
}

TEST_F(PageState, RenameCollapsesAndLimitsTheTitle) {
  put("conversations", R"([{"id":"c_a","title":"old","updatedAt":1}])");
  rename_chat(*brain, "c_a", std::string(200, 't'), post);
  EXPECT_EQ(get("conversations").as_array()[0].as_object().at("title"), bj::value(std::string(120, 't')));
  rename_chat(*brain, "c_a", "   ", post);
  rename_chat(*brain, "c_zz", "other", post);
  EXPECT_EQ(get("conversations").as_array()[0].as_object().at("title"), bj::value(std::string(120, 't')));
  EXPECT_EQ(types(), (std::vector<std::string>{"chats", "chats", "chats"}));
}

TEST_F(PageState, SwitchToAnUnknownIdKeepsTheActiveConversation) {
  put("conversations", R"([{"id":"c_a"},{"id":"c_b"}])");
  put("activeConversationId", R"("c_b")");
  put("plan:c_b", R"([{"text":"step"}])");
  switch_chat(*brain, "c_nope", post);
  EXPECT_EQ(get("activeConversationId"), bj::value("c_b"));
  EXPECT_EQ(types(), (std::vector<std::string>{"chats", "history", "plan"}));
  switch_chat(*brain, "c_a", post);
  EXPECT_EQ(get("activeConversationId"), bj::value("c_a"));
}

TEST_F(PageState, ChatListNamesTheActiveOrFirstConversation) {
  put("conversations", R"([{"id":"c_a"},{"id":"c_b"}])");
  send_chat_list(*brain, post);
  put("activeConversationId", R"("c_b")");
  send_chat_list(*brain, post);
  std::lock_guard lock(mutex);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].as_object().at("activeId"), bj::value("c_a"));
  EXPECT_EQ(posted[1].as_object().at("activeId"), bj::value("c_b"));
}

TEST_F(PageState, SetAgentResolvesTheNameAndBindsIt) {
  put("conversations", R"([{"id":"c_a"}])");
  set_agent(*brain, "  Build ", post);
  EXPECT_EQ(get("activeAgent"), bj::value("build"));
  EXPECT_EQ(get("conversations").as_array()[0].as_object().at("agent"), bj::value("build"));
  set_agent(*brain, "no such agent", post);
  EXPECT_EQ(get("activeAgent"), bj::value("build"));
}

}  // namespace
}  // namespace cvn::chat
