#include "brain/chat/titles.hpp"

#include <string>

#include <gtest/gtest.h>

#include "brain/chat/conversations.hpp"

namespace cvn::chat {
namespace {

TEST(ShortenChatTitle, CutsAtASpacePastTheMiddle) {
  // Last space among positions 0..38 at 38: cut there.
  const std::string at38 = std::string(38, 'a') + " " + std::string(14, 'b');
  EXPECT_EQ(shorten_chat_title(at38, 40), std::string(38, 'a') + "\u2026");
  // Spaces only at 5, 14 and 20: 20 is not beyond 40/2, so cut at 39.
  std::string early = std::string(60, 'c');
  early[5] = early[14] = early[20] = ' ';
  EXPECT_EQ(shorten_chat_title(early, 40), early.substr(0, 39) + "\u2026");
  EXPECT_EQ(shorten_chat_title(std::string(60, 'd'), 40), std::string(39, 'd') + "\u2026");
  const std::string forty(40, 'e');
  EXPECT_EQ(shorten_chat_title("  " + forty + "\n", 40), forty);
}

TEST(FallbackChatTitle, CapitalsOnlyAreCalmedDown) {
  EXPECT_EQ(fallback_chat_title("PLEASE FIX THE BUILD!"), "Please fix the build!");
  EXPECT_EQ(fallback_chat_title("PLEASE fix"), "PLEASE fix");
  EXPECT_EQ(fallback_chat_title("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\x9F\xD0\xA0\xD0\x98");  // Cyrillic capitals
  EXPECT_EQ(fallback_chat_title("   "), "");
}

TEST(CleanGeneratedTitle, QuotesAndSpaces) {
  EXPECT_EQ(clean_generated_title("\u201CTwo   words\u201D"), "Two words");
  EXPECT_EQ(clean_generated_title("'word'"), "word");
  EXPECT_EQ(clean_generated_title("\"'\u201C\u201D"), "");
  EXPECT_EQ(clean_generated_title(" \"kept\""), "\"kept");
}

}  // namespace
}  // namespace cvn::chat

#include <boost/json/parse.hpp>

#include "brain/chat/conversations_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

struct TitleGeneration : test::ConversationsFixture {
  std::vector<bj::array> asked;
  std::string title() { return std::string(store::read_conversations(*store)[0].as_object().at("title").as_string()); }
  TitleModelCall answering(std::optional<std::string> reply, std::function<void()> meanwhile = {}) {
    return [this, reply, meanwhile](bj::value, std::string, bj::array messages)
               -> boost::asio::awaitable<std::optional<std::string>> {
      asked.push_back(messages);
      if (meanwhile) meanwhile();
      co_return reply;
    };
  }
  void run(TitleModelCall call) { rt::test::run_task(runtime, generate_conversation_title(brain, "c_1", post, call)); }
};

TEST_F(TitleGeneration, ModelReplyIsCleanedAndShortened) {
  put("conversations", R"([{"id":"c_1","title":"New chat"},{"id":"c_2","title":"Other"}])");
  put("conv:c_1", (R"([{"role":"user","images":[{}]},{"role":"user","text":")" + std::string(3000, 'q') +
                   R"(","images":[{"data":"x"}]}])")
                      .c_str());
  run(answering("\"" + std::string(60, 'w') + "\""));
  EXPECT_EQ(title(), std::string(39, 'w') + "\u2026");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0][0].as_object().at("text"),
            bj::value(std::string(1000, 'q') + "\n\n[A picture was attached to this message.]"));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].as_object().at("type"), bj::value("title"));

  // Titled once: a second run asks nothing.
  run(answering("Again"));
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(TitleGeneration, FailedCallFallsBackAndARenameMeanwhileWins) {
  put("conversations", R"([{"id":"c_1","title":"New chat"}])");
  put("conv:c_1", R"([{"role":"user","text":"FIX   THE BUILD"}])");
  run(answering(std::nullopt));
  EXPECT_EQ(title(), "Fix the build");

  put("conversations", R"([{"id":"c_1","title":"New chat"},{"id":"c_2","title":"x"}])");
  run(answering("Model title", [this] {
    put("conversations", R"([{"id":"c_new","title":"New chat"},{"id":"c_1","title":"Mine"},{"id":"c_2","title":"x"}])");
  }));
  const auto list = store::read_conversations(*store);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].as_object().at("title"), bj::value("Mine"));
}

TEST_F(TitleGeneration, CodingAssistantChatsAreTitledWithoutAModel) {
  put("settings", R"({"provider":"cliagent"})");
  put("conversations", R"([{"id":"c_1","title":"New chat"}])");
  put("conv:c_1", R"([{"role":"user","text":"WHY IS IT RED?"}])");
  run(answering("never asked"));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(title(), "Why is it red?");
}

}  // namespace
}  // namespace cvn::chat
