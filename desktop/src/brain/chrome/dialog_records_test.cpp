#include "brain/chrome/dialog_records.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::chrome {
namespace {

namespace bj = boost::json;

bj::value parse(std::string_view text) { return *json::parse(text); }

TEST(DialogRecords, ArmsComeFromActingMessagesOnly) {
  for (const char* look : {"read_page", "observe", "settle", "waitFor", "find_text", "read_selection", "page_metrics",
                           "element_boxes"})
    EXPECT_FALSE(dialog_arm_for(parse(std::string(R"({"action":")") + look + R"(","dialog":"accept"})").as_object()))
        << look;
  auto arm = dialog_arm_for(parse(R"({"action":"fill","dialog":"accept","dialogText":"Ann"})").as_object());
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->by, "fill");
  EXPECT_TRUE(arm->accept);
  EXPECT_TRUE(arm->asked);
  EXPECT_EQ(arm->text, "Ann");
  arm = dialog_arm_for(parse(R"({"action":7,"dialog":"dismiss","dialogText":5})").as_object());
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->by, "");
  EXPECT_FALSE(arm->accept);
  EXPECT_TRUE(arm->asked);
  EXPECT_FALSE(arm->text);
  arm = dialog_arm_for(parse(R"({"action":"somethingNew"})").as_object());
  ASSERT_TRUE(arm);
  EXPECT_FALSE(arm->asked);
}

TEST(DialogRecords, EventsAreAnsweredAsTheArmSays) {
  struct Case {
    std::string message;  // the action message
    std::string params;   // of Page.javascriptDialogOpening
    std::string handle;
    std::string note;
  };
  const std::vector<Case> cases = {
      {R"({"action":"click"})", R"({"type":"alert","message":"Hi"})", R"({"accept":true})",
       R"({"type":"alert","message":"Hi","accepted":true,"by":"click"})"},
      {R"({"action":"click","dialog":"dismiss"})", R"({"type":"confirm","message":"Sure?"})", R"({"accept":false})",
       R"({"type":"confirm","message":"Sure?","accepted":false,"by":"click","asked":true})"},
      {R"({"action":"click","dialog":"accept"})", R"({"type":"prompt","message":"Name?","defaultPrompt":"Ann"})",
       R"({"accept":true,"promptText":"Ann"})",
       R"({"type":"prompt","message":"Name?","accepted":true,"by":"click","asked":true,"defaultText":"Ann","text":"Ann"})"},
      {R"({"action":"click"})", R"({"type":"prompt","message":"Name?","defaultPrompt":"Ann"})", R"({"accept":false})",
       R"({"type":"prompt","message":"Name?","accepted":false,"by":"click","defaultText":"Ann"})"},
      {R"({"action":"fill","dialog":"accept","dialogText":"Bo"})", R"({"type":"prompt","message":"Name?","defaultPrompt":""})",
       R"({"accept":true,"promptText":"Bo"})",
       R"({"type":"prompt","message":"Name?","accepted":true,"by":"fill","asked":true,"text":"Bo"})"},
      {R"({"action":"navigate","dialog":"accept"})", R"({"type":"beforeunload","message":""})", R"({"accept":true})",
       R"({"type":"beforeunload","message":"","accepted":true,"by":"navigate","asked":true})"},
      {R"({"action":"navigate"})", R"({"type":"beforeunload","message":""})", R"({"accept":false})",
       R"({"type":"beforeunload","message":"","accepted":false,"by":"navigate"})"},
      {R"({"action":"click","dialog":"accept"})", "null", R"({"accept":true})",
       R"({"type":"","message":"","accepted":true,"by":"click","asked":true})"},
  };
  for (const auto& c : cases) {
    const auto arm = dialog_arm_for(parse(c.message).as_object());
    ASSERT_TRUE(arm);
    const DialogAnswer a = answer_dialog_event(parse(c.params), *arm);
    EXPECT_EQ(json::dump(a.handle_params), c.handle) << c.message << " " << c.params;
    EXPECT_EQ(json::dump(a.note), c.note) << c.message << " " << c.params;
  }
}

TEST(DialogRecords, MainWorldNotesAreRebuiltFromTheirKnownFields) {
  EXPECT_FALSE(sanitize_dialog_note(parse(R"({"type":"beforeunload","message":"x"})")));
  EXPECT_FALSE(sanitize_dialog_note(parse(R"(["alert"])")));
  const std::string long_text(1000, 'm');
  auto note = sanitize_dialog_note(parse(R"({"type":"confirm","message":")" + long_text +
                                         R"(","accepted":"yes","by":")" + std::string(50, 'b') +
                                         R"(","asked":1,"after":true,"text":7,"defaultText":"d","extra":1})"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->at("message").as_string().size(), 300u);
  EXPECT_EQ(note->at("accepted"), false);
  EXPECT_EQ(note->at("by").as_string().size(), 40u);
  EXPECT_FALSE(note->contains("asked"));
  EXPECT_EQ(note->at("after"), true);
  EXPECT_FALSE(note->contains("text"));
  EXPECT_EQ(note->at("defaultText"), "d");
  EXPECT_FALSE(note->contains("extra"));
  // Characters, not bytes, are counted.
  note = sanitize_dialog_note(parse(R"({"type":"alert","message":")" + std::string(400, 'x') + "\xc3\xa9" + R"("})"));
  EXPECT_EQ(note->at("message").as_string(), std::string(300, 'x'));

  EXPECT_TRUE(take_watcher_notes(parse(R"({"type":"alert"})")).empty());
  bj::array many;
  for (int i = 0; i < 30; ++i) many.push_back(parse(R"({"type":"alert","message":")" + std::to_string(i) + R"("})"));
  many.insert(many.begin() + 1, parse(R"({"type":"bogus"})"));
  const auto notes = take_watcher_notes(many);
  ASSERT_EQ(notes.size(), 19u);  // the first 20 entries, one of them dropped
  EXPECT_EQ(notes.back().at("message"), "18");
}

}  // namespace
}  // namespace cvn::chrome
