#include "brain/tools/desktop_consent.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json_literal.hpp"

namespace cvn::tools {
namespace {

using cvn::test::J;
using store::UiLanguage;

// The first line of the request: the sentence about the tool call.
std::string sentence(UiLanguage language, std::string_view tool, std::string_view args) {
  auto text = describe_desktop_request(language, tool, J(args), "task");
  return text.substr(0, text.find("\nFor: "));
}

TEST(DesktopConsentText, TheSentenceFollowsTheToolItsActionAndOneArgument) {
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"system_scroll", R"({"dx":3,"text":"ignored"})", "Corvane wants to scroll."},
      {"system_type", R"({"text":"  hello\n\tworld  "})", "Corvane wants to type “hello world”."},
      {"system_press_keys", R"({"keys":"ctrl+shift+k ctrl+shift+k ctrl+shift+k ctrl+shift+k"})",
       "Corvane wants to press ctrl+shift+k ctrl+shift+k ctrl+shift+k c…."},
      {"launch_app", R"({"target":7})", "Corvane wants to open “”."},
      {"focus_window", R"({"title":"  Mail  "})", "Corvane wants to bring “Mail” to the front."},
      {"manage_window", R"({"action":"kill","title":"  Notes  ","pid":1})",
       "Corvane wants to force-quit “Notes”. Unsaved work in it will be lost."},
      {"manage_window", R"({"action":"close","title":"   ","pid":4242})", "Corvane wants to close “PID 4242”."},
      {"manage_window", R"({"action":"minimize","pid":-1})", "Corvane wants to minimize “”."},
      {"manage_window", R"({"action":"Minimize","title":"Notes"})", "Corvane wants to bring “Notes” to the front."},
      {"manage_window", R"({"title":"Notes"})", "Corvane wants to bring “Notes” to the front."},
      {"ide_run", R"({"command":"make\n  test"})",
       "Corvane wants to run this command:\nmake test\n\nA command can open apps and use your mouse and keyboard."},
      {"screenshot", "{}", "Corvane wants to use your mouse and keyboard."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(UiLanguage::english, c.tool, c.args), c.expected) << c.args;
}

TEST(DesktopConsentText, ExcerptsCountCharactersAndEndWithAnEllipsis) {
  std::string command;
  for (int line = 0; line < 8; ++line) command += std::string(49, 'a') + "\n";  // 400 characters
  boost::json::object args{{"command", command}};
  const auto excerpt = argument_excerpt(args, "command", 300);
  EXPECT_EQ(excerpt.find('\n'), std::string::npos);
  EXPECT_TRUE(excerpt.ends_with("…"));
  EXPECT_EQ(excerpt.size() - std::string("…").size(), 300u);
  // Characters, not bytes: 120 letters of two bytes each stay whole.
  std::string umlauts;
  for (int i = 0; i < 120; ++i) umlauts += "ä";
  EXPECT_EQ(argument_excerpt(boost::json::object{{"text", umlauts}}, "text", 120), umlauts);
  EXPECT_EQ(argument_excerpt(boost::json::object{{"text", umlauts + "b"}}, "text", 120), umlauts + "…");
  EXPECT_EQ(argument_excerpt(J("[1]"), "text", 10), "");
}

TEST(DesktopConsentText, EachLanguageHasItsSentenceTaskLineClosingAndDialog) {
  const auto args = J(R"({"action":"kill","title":"Notes"})");
  EXPECT_EQ(describe_desktop_request(UiLanguage::english, "manage_window", args, "Tidy up"),
            "Corvane wants to force-quit “Notes”. Unsaved work in it will be lost.\nFor: Tidy up\n\n"
            "If you allow it, Corvane can use your mouse and keyboard until this task is done, without asking again. "
            "Avoid using them meanwhile.\n\nTake back control any time: Ctrl+Alt+Shift+F12, or “Take back control” "
            "on the Corvane bar.");
  EXPECT_EQ(describe_desktop_request(UiLanguage::german, "manage_window", args, "Aufräumen"),
            "Corvane möchte „Notes“ zwangsweise beenden. Nicht gespeicherte Arbeit darin geht verloren.\n"
            "Für: Aufräumen\n\n"
            "Wenn du es erlaubst, kann Corvane deine Maus und Tastatur benutzen, bis diese Aufgabe fertig ist, ohne "
            "noch einmal zu fragen. Benutze sie in der Zeit möglichst nicht.\n\nDu kannst jederzeit übernehmen: "
            "Strg+Alt+Umschalt+F12 oder „Kontrolle zurücknehmen“ in der Corvane-Leiste.");
  EXPECT_EQ(describe_desktop_request(UiLanguage::arabic, "system_type", J(R"({"text":"مرحبا"})"), "مهمة"),
            "يريد Corvane كتابة «مرحبا».\nلـ: مهمة\n\n"
            "إذا سمحت، يمكن لـ Corvane استخدام الماوس ولوحة المفاتيح حتى تنتهي هذه المهمة، دون أن يسألك مرة أخرى. "
            "تجنّب استخدامهما في هذه الأثناء.\n\nاستعد التحكم في أي وقت: Ctrl+Alt+Shift+F12، أو «استعادة التحكم» في "
            "شريط Corvane.");
  // A task label is filled in once: a placeholder inside it stays as written.
  EXPECT_NE(describe_desktop_request(UiLanguage::english, "system_click", J("{}"), "{value} {task}")
                .find("\nFor: {value} {task}\n"),
            std::string::npos);

  struct Dialog {
    UiLanguage language;
    std::string_view title, allow, refuse;
  };
  for (const auto& d : {Dialog{UiLanguage::english, "Let Corvane use your mouse and keyboard?", "Allow for this task",
                               "Don't allow"},
                        Dialog{UiLanguage::german, "Darf Corvane deine Maus und Tastatur benutzen?",
                               "Für diese Aufgabe erlauben", "Nicht erlauben"},
                        Dialog{UiLanguage::arabic, "هل تسمح لـ Corvane باستخدام الماوس ولوحة المفاتيح؟",
                               "اسمح لهذه المهمة", "لا تسمح"}}) {
    const auto t = consent_dialog_texts(d.language);
    EXPECT_EQ(t.title, d.title);
    EXPECT_EQ(t.allow, d.allow);
    EXPECT_EQ(t.refuse, d.refuse);
  }
}

}  // namespace
}  // namespace cvn::tools
