#include "brain/tools/desktop_consent.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "common/placeholders.hpp"
#include "common/text.hpp"
#include "platform/host/host.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;
using store::UiLanguage;

namespace {

// One text in English, German and Arabic.
using Texts = std::array<std::string_view, 3>;

std::string_view in(UiLanguage language, const Texts& texts) {
  switch (language) {
    case UiLanguage::german: return texts[1];
    case UiLanguage::arabic: return texts[2];
    case UiLanguage::english: break;
  }
  return texts[0];
}

struct Sentence {
  std::string_view tool;
  Texts texts;
};

constexpr std::array<Sentence, 10> kToolSentences = {{
    {"system_move_mouse",
     {"Corvane wants to move your mouse pointer.", "Corvane möchte deinen Mauszeiger bewegen.",
      "يريد Corvane تحريك مؤشر الماوس."}},
    {"system_click",
     {"Corvane wants to click on your screen.", "Corvane möchte auf deinen Bildschirm klicken.",
      "يريد Corvane النقر على شاشتك."}},
    {"system_drag",
     {"Corvane wants to drag with your mouse.", "Corvane möchte mit deiner Maus ziehen.",
      "يريد Corvane السحب بالماوس."}},
    {"system_draw",
     {"Corvane wants to draw with your mouse.", "Corvane möchte mit deiner Maus zeichnen.",
      "يريد Corvane الرسم بالماوس."}},
    {"system_scroll", {"Corvane wants to scroll.", "Corvane möchte scrollen.", "يريد Corvane التمرير."}},
    {"system_type",
     {"Corvane wants to type “{value}”.", "Corvane möchte „{value}“ tippen.", "يريد Corvane كتابة «{value}»."}},
    {"system_press_keys",
     {"Corvane wants to press {value}.", "Corvane möchte {value} drücken.", "يريد Corvane الضغط على {value}."}},
    {"set_clipboard",
     {"Corvane wants to put text on your clipboard.", "Corvane möchte Text in deine Zwischenablage legen.",
      "يريد Corvane وضع نص في الحافظة."}},
    {"launch_app",
     {"Corvane wants to open “{value}”.", "Corvane möchte „{value}“ öffnen.", "يريد Corvane فتح «{value}»."}},
    {"focus_window",
     {"Corvane wants to bring “{value}” to the front.", "Corvane möchte „{value}“ in den Vordergrund holen.",
      "يريد Corvane إظهار «{value}» في المقدمة."}},
}};

constexpr Texts kCommandSentence = {
    "Corvane wants to run this command:\n{value}\n\nA command can open apps and use your mouse and keyboard.",
    "Corvane möchte diesen Befehl ausführen:\n{value}\n\nEin Befehl kann Apps öffnen und deine Maus und Tastatur "
    "benutzen.",
    "يريد Corvane تنفيذ هذا الأمر:\n{value}\n\nيمكن للأمر فتح تطبيقات واستخدام الماوس ولوحة المفاتيح."};

// `manage_window` by its exact lower-case action; any other word brings
// the window to the front.
constexpr std::array<Sentence, 5> kWindowActionSentences = {{
    {"minimize",
     {"Corvane wants to minimize “{value}”.", "Corvane möchte „{value}“ minimieren.", "يريد Corvane تصغير «{value}»."}},
    {"maximize",
     {"Corvane wants to maximize “{value}”.", "Corvane möchte „{value}“ maximieren.", "يريد Corvane تكبير «{value}»."}},
    {"restore",
     {"Corvane wants to restore “{value}”.", "Corvane möchte „{value}“ wiederherstellen.",
      "يريد Corvane استعادة «{value}»."}},
    {"close",
     {"Corvane wants to close “{value}”.", "Corvane möchte „{value}“ schließen.", "يريد Corvane إغلاق «{value}»."}},
    {"kill",
     {"Corvane wants to force-quit “{value}”. Unsaved work in it will be lost.",
      "Corvane möchte „{value}“ zwangsweise beenden. Nicht gespeicherte Arbeit darin geht verloren.",
      "يريد Corvane فرض إنهاء «{value}». سيضيع ما لم يُحفظ فيه."}},
}};

constexpr Texts kAnyOtherSentence = {"Corvane wants to use your mouse and keyboard.",
                                     "Corvane möchte deine Maus und Tastatur benutzen.",
                                     "يريد Corvane استخدام الماوس ولوحة المفاتيح."};

constexpr Texts kTaskLine = {"For: {task}", "Für: {task}", "لـ: {task}"};

constexpr Texts kClosing = {
    "If you allow it, Corvane can use your mouse and keyboard until this task is done, without asking again. Avoid "
    "using them meanwhile.\n\nTake back control any time: Ctrl+Alt+Shift+F12, or “Take back control” on the Corvane "
    "bar.",
    "Wenn du es erlaubst, kann Corvane deine Maus und Tastatur benutzen, bis diese Aufgabe fertig ist, ohne noch "
    "einmal zu fragen. Benutze sie in der Zeit möglichst nicht.\n\nDu kannst jederzeit übernehmen: "
    "Strg+Alt+Umschalt+F12 oder „Kontrolle zurücknehmen“ in der Corvane-Leiste.",
    "إذا سمحت، يمكن لـ Corvane استخدام الماوس ولوحة المفاتيح حتى تنتهي هذه المهمة، دون أن يسألك مرة أخرى. تجنّب "
    "استخدامهما في هذه الأثناء.\n\nاستعد التحكم في أي وقت: Ctrl+Alt+Shift+F12، أو «استعادة التحكم» في شريط "
    "Corvane."};

constexpr Texts kTitle = {"Let Corvane use your mouse and keyboard?", "Darf Corvane deine Maus und Tastatur benutzen?",
                          "هل تسمح لـ Corvane باستخدام الماوس ولوحة المفاتيح؟"};
constexpr Texts kAllow = {"Allow for this task", "Für diese Aufgabe erlauben", "اسمح لهذه المهمة"};
constexpr Texts kRefuse = {"Don't allow", "Nicht erlauben", "لا تسمح"};

const bj::value* member(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string_view string_member(const bj::value& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

template <std::size_t N>
const Texts* find_sentence(const std::array<Sentence, N>& table, std::string_view key) {
  for (const auto& s : table)
    if (s.tool == key) return &s.texts;
  return nullptr;
}

const Texts& sentence_for(std::string_view tool, const bj::value& args) {
  if (tool == "run_command" || tool == "ide_run") return kCommandSentence;
  if (tool == "manage_window") {
    if (const auto* t = find_sentence(kWindowActionSentences, string_member(args, "action"))) return *t;
    return *find_sentence(kToolSentences, "focus_window");
  }
  if (const auto* t = find_sentence(kToolSentences, tool)) return *t;
  return kAnyOtherSentence;
}

std::string detail_for(std::string_view tool, const bj::value& args) {
  if (tool == "run_command" || tool == "ide_run") return argument_excerpt(args, "command", 300);
  if (tool == "launch_app") return argument_excerpt(args, "target", 120);
  if (tool == "system_type") return argument_excerpt(args, "text", 120);
  if (tool == "system_press_keys") return argument_excerpt(args, "keys", 40);
  if (tool == "focus_window" || tool == "manage_window") return describe_window_target(args);
  return {};
}

}  // namespace

std::string argument_excerpt(const bj::value& args, std::string_view key, std::size_t limit) {
  std::string text = common::collapse_whitespace(string_member(args, key));
  if (common::decode_utf8(text).size() <= limit) return text;
  return common::take_chars(text, limit) + "…";
}

std::string describe_window_target(const bj::value& args) {
  const auto title = string_member(args, "title");
  if (!common::collapse_whitespace(title).empty()) return argument_excerpt(args, "title", 80);
  const auto* pid = member(args, "pid");
  if (pid && pid->is_int64() && pid->get_int64() >= 0) return "PID " + std::to_string(pid->get_int64());
  if (pid && pid->is_uint64()) return "PID " + std::to_string(pid->get_uint64());
  return {};
}

std::string describe_desktop_request(UiLanguage language, std::string_view tool_name, const bj::value& args,
                                     std::string_view task_label) {
  const auto sentence =
      common::fill_placeholders(in(language, sentence_for(tool_name, args)), {{"value", detail_for(tool_name, args)}});
  const auto task = common::fill_placeholders(in(language, kTaskLine), {{"task", std::string(task_label)}});
  return sentence + "\n" + task + "\n\n" + std::string(in(language, kClosing));
}

ConsentDialogTexts consent_dialog_texts(UiLanguage language) {
  return {in(language, kTitle), in(language, kAllow), in(language, kRefuse)};
}

asio::awaitable<bool> ask_desktop_control_consent(brain::Brain& brain, UiLanguage language, std::string message,
                                                  rt::CancelToken cancel) {
  auto* host = brain.host();
  if (!host || cancel.is_cancelled()) co_return false;
  const auto limit = brain.state<DesktopConsentTimings>().answer_limit;
  const auto texts = consent_dialog_texts(language);
  auto [sender, receiver] = rt::make_oneshot<bool>();
  auto shared_sender = std::make_shared<rt::OneshotSender<bool>>(std::move(sender));
  // The allow button carries no countdown: only the person's press allows.
  const auto question = host->ask_question(
      host::QuestionDialog{.title = std::string(texts.title),
                           .message = std::move(message),
                           .yes_label = std::string(texts.allow),
                           .no_label = std::string(texts.refuse),
                           .time_limit = limit},
      [shared_sender](std::optional<bool> choice) { shared_sender->send(choice.value_or(false)); });
  auto wait = rt::with_timeout(limit, receiver.recv(), std::move(cancel));
  const auto answer = co_await std::move(wait);
  host->close_question(question);
  co_return answer && *answer && **answer;
}

}  // namespace cvn::tools
