#include "brain/chat/previews.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace cvn::chat {
namespace {

namespace bj = boost::json;

TEST(PreviewText, MarkdownReducesToOneLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"## Heading words", "Heading words"},
      {"#hashtag stays", "#hashtag stays"},
      {"- - item", "- item"},
      {"> quoted\n>> deeper", "quoted deeper"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "a | b 1 | 2"},
      {"see [the docs](http://x.y/z) now", "see the docs now"},
      {"see [the docs] (http://x.y/z)", "see [the docs] (http://x.y/z)"},
      {"![shot](a.png) and ! bang", "shot and ! bang"},
      {"**bold** and *em*", "bold and em"},
      {"a * b and a*b", "a * b and a*b"},
      {"~single~ and ~~double~~", "~single~ and double"},
      {"`code` here", "code here"},
      {"```js\nlet x = 1;\n```", "let x = 1;"},
      {"---", ""},
      {"line one\r\nline two", "line one line two"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_text(c.in), c.out) << c.in;
}

TEST(PreviewText, LengthLimits) {
  const std::string hundred(100, 'x');
  EXPECT_EQ(preview_text(hundred), hundred);
  std::string long_text = std::string(98, 'y').append(" ").append(51, 'z');
  EXPECT_EQ(preview_text(long_text), std::string(98, 'y').append("\u2026"));  // trailing space trimmed
  // 1200 characters whose first 1000 reduce to 20: cut source marks the end.
  const std::string text = std::string(20, 'w').append(980, '*').append(200, 'v');
  EXPECT_EQ(preview_text(text), std::string(20, 'w').append("\u2026"));
}

TEST(SelectChatPreview, NewestMessageThatGivesOne) {
  const auto messages = bj::parse(R"([
    {"role": "user", "text": "hello there"},
    {"role": "assistant", "text": "---"},
    {"role": "tool", "text": "result"},
    {"role": "assistant", "images": []}
  ])").as_array();
  const auto preview = select_chat_preview(messages);
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (ChatPreview{"hello there", true}));
  EXPECT_FALSE(select_chat_preview(bj::parse(R"([{"role": "tool", "text": "x"}])").as_array()));
}

TEST(SetConversationPreview, ReportsOnlyRealChanges) {
  auto list = bj::parse(R"([{"id": "c_1", "title": "t"}])").as_array();
  EXPECT_TRUE(set_conversation_preview(list, "c_1", ChatPreview{"hi", true}));
  EXPECT_FALSE(set_conversation_preview(list, "c_1", ChatPreview{"hi", true}));
  EXPECT_TRUE(set_conversation_preview(list, "c_1", ChatPreview{"hi", false}));
  EXPECT_TRUE(set_conversation_preview(list, "c_1", std::nullopt));
  EXPECT_FALSE(list[0].as_object().contains("preview"));
  EXPECT_FALSE(set_conversation_preview(list, "c_1", std::nullopt));
  EXPECT_FALSE(set_conversation_preview(list, "c_2", ChatPreview{"x", true}));
  EXPECT_FALSE(touch_conversation(list, "c_2", 5));
  EXPECT_TRUE(touch_conversation(list, "c_1", 5));
  EXPECT_EQ(list[0].as_object().at("updatedAt"), bj::value(5));
}

}  // namespace
}  // namespace cvn::chat
