#include "brain/browser/dialog_words.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::browser {
namespace {

namespace bj = boost::json;

bj::object note(std::string_view text) { return json::parse(text)->as_object(); }

TEST(DialogSentence, EachKindAndAnswerReadsAsWritten) {
  struct Case {
    const char* note;
    const char* sentence;
  };
  const Case cases[] = {
      {R"({"type":"confirm","message":"Delete it?","accepted":false,"by":"click"})",
       "A confirm dialog asked \"Delete it?\" and was answered Cancel (the default). To answer OK, repeat the click "
       "with dialog: \"accept\"."},
      {R"({"type":"confirm","message":"Delete it?","accepted":true,"by":"click","asked":true})",
       "A confirm dialog asked \"Delete it?\" and was answered OK, as you asked."},
      {R"({"type":"confirm","message":"Delete it?","accepted":false,"by":"click","asked":true})",
       "A confirm dialog asked \"Delete it?\" and was answered Cancel, as you asked."},
      {R"({"type":"prompt","message":"Name?","accepted":true,"by":"fill","asked":true,"defaultText":"Ann","text":"Ann"})",
       "A prompt dialog asked \"Name?\" (default text \"Ann\") and was answered OK with \"Ann\", as you asked."},
      {R"({"type":"prompt","message":"Name?","accepted":false,"by":"press_key"})",
       "A prompt dialog asked \"Name?\" and was answered Cancel (the default). To answer it, repeat the press_key "
       "with dialog: \"accept\" and your answer in dialog_text."},
      {R"({"type":"alert","message":"  Saved\n\n now ","accepted":true,"by":"click"})",
       "An alert said \"Saved now\" and was closed with OK."},
      {R"({"type":"alert","message":"","accepted":true,"by":"click","after":true})",
       "After your last click, an alert with no text was closed with OK."},
      {R"({"type":"confirm","message":"Sure?","accepted":false,"by":"set_file","after":true})",
       "After your last upload_image, a confirm dialog asked \"Sure?\" and was answered Cancel (the default)."},
      {R"({"type":"confirm","message":"x","accepted":false,"by":"","after":true})",
       "A confirm dialog asked \"x\" and was answered Cancel (the default)."},
      {R"({"type":"beforeunload","message":"ignored","accepted":false,"by":"click"})",
       "A dialog asking to leave the page was answered Cancel (the default), so the page stayed. To answer OK, repeat "
       "the click with dialog: \"accept\"."},
      {R"({"type":"beforeunload","message":"","accepted":true,"by":"click","asked":true})",
       "A dialog asking to leave the page was answered OK, as you asked, so the page was left."},
      {R"({"type":"other","message":"hm","accepted":false,"by":"scroll"})",
       "A dialog said \"hm\" and was answered Cancel (the default)."},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_sentence(note(c.note)), c.sentence) << c.note;
}

TEST(DialogSentence, LongTextsAreCutAtThreeHundredCharactersWithAnEllipsis) {
  std::string long_text(299, 'a');
  long_text += "éb";  // 301 characters
  bj::object n{{"type", "alert"}, {"message", long_text}, {"accepted", true}, {"by", "click"}};
  EXPECT_EQ(dialog_sentence(n), "An alert said \"" + std::string(299, 'a') + "é…\" and was closed with OK.");
  EXPECT_EQ(clean_dialog_text(std::string(300, 'z')), std::string(300, 'z'));
}

TEST(DialogsText, JoinsTheNotesOneALineAndIsNoneWithoutNotes) {
  EXPECT_FALSE(dialogs_text(bj::object{{"ok", true}}));
  EXPECT_FALSE(dialogs_text(bj::object{{"ok", true}, {"dialogs", bj::array{}}}));
  EXPECT_FALSE(dialogs_text(nullptr));
  auto reply = json::parse(R"({"ok":true,"dialogs":[
      {"type":"alert","message":"a","accepted":true,"by":"click"},
      {"type":"confirm","message":"b","accepted":true,"by":"click","asked":true}]})");
  EXPECT_EQ(dialogs_text(*reply), "An alert said \"a\" and was closed with OK.\n"
                                  "A confirm dialog asked \"b\" and was answered OK, as you asked.");
}

TEST(OpenDialogError, NamesTheDialogAndWhatItSaid) {
  const std::string tail =
      ". It opened while the page was only being looked at, not acted on, so it is left for the person to answer, and "
      "the page can't be read or used until it is closed. Ask the person to answer it with ask_person_to_take_over, "
      "or navigate away, which closes it (anything unsaved on the page is lost).";
  struct Case {
    const char* params;
    std::string head;
  };
  const Case cases[] = {
      {R"({"type":"alert","message":"Hello"})", "An alert is open on the page, saying \"Hello\""},
      {R"({"type":"confirm","message":"Go?"})", "A confirm dialog is open on the page, asking \"Go?\""},
      {R"({"type":"prompt","message":" "})", "A prompt dialog is open on the page"},
      {R"({"type":"beforeunload","message":"Leave?"})", "A dialog asking to leave the page is open on the page"},
      {R"({"type":"strange","message":"x"})", "A dialog is open on the page, saying \"x\""},
      {R"(null)", "A dialog is open on the page"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_dialog_error(*json::parse(c.params)), c.head + tail) << c.params;
}

}  // namespace
}  // namespace cvn::browser
