#include "ui/i18n.hpp"

#include <array>

#include "ui/app_state.hpp"

namespace cvn::ui {

namespace {

struct Row {
  std::string_view en, de, ar;
};

// clang-format off
constexpr std::array<Row, kUiTextRows> kRows = {{
  /* 0 */ {"Show Corvane", "Corvane anzeigen", "إظهار Corvane"},
  /* 1 */ {"Calls & Remote PC…", "Anrufe & Remote-PC…", "المكالمات والكمبيوتر البعيد…"},
  /* 2 */ {"Settings…", "Einstellungen…", "الإعدادات…"},
  /* 3 */ {"Report an Issue…", "Problem melden…", "الإبلاغ عن مشكلة…"},
  /* 4 */ {"Quit", "Beenden", "إنهاء"},
  /* 5 */ {"Corvane — 1 unread message", "Corvane — 1 ungelesene Nachricht", "Corvane — رسالة واحدة غير مقروءة"},
  /* 6 */ {"Corvane — {n} unread messages", "Corvane — {n} ungelesene Nachrichten", "Corvane — رسائل غير مقروءة: {n}"},
  /* 7 */ {"Incoming call", "Eingehender Anruf", "مكالمة واردة"},
  /* 8 */ {"{from} is calling — open Corvane to answer", "{from} ruft an — öffne Corvane, um abzunehmen",
           "{from} يتصل بك — افتح Corvane للرد"},
  /* 9 */ {"A task was started from your web account.", "Eine Aufgabe wurde über dein Web-Konto gestartet.",
           "بدأت مهمة من حسابك على الويب."},
  /* 10 */ {"Corvane is still running", "Corvane läuft weiter", "Corvane ما زال يعمل"},
  /* 11 */ {"Find it by the clock. Quit from there to stop it for real.",
            "Du findest es neben der Uhr. Beende es dort, um es wirklich zu stoppen.",
            "تجده بجانب الساعة. أنهِه من هناك لإيقافه فعلًا."},
  /* 12 */ {"Corvane — sharing a folder", "Corvane — teilt einen Ordner", "Corvane — مشاركة مجلد"},
  /* 13 */ {"Corvane — screen sharing", "Corvane — Bildschirmfreigabe", "Corvane — مشاركة الشاشة"},
  /* 14 */ {"Corvane — approval needed", "Corvane — Freigabe nötig", "Corvane — مطلوب موافقة"},
  /* 15 */ {"Read", "Lesen", "قراءة"},
  /* 16 */ {"Write", "Schreiben", "كتابة"},
  /* 17 */ {"Run this on your computer?", "Das auf deinem Computer ausführen?", "هل تريد تشغيل هذا على جهازك؟"},
  /* 18 */ {"Run it", "Ausführen", "شغّله"},
  /* 19 */ {"Don't run it", "Nicht ausführen", "لا تشغّله"},
  /* 20 */ {"Sign in", "Anmelden", "تسجيل الدخول"},
  /* 21 */ {"You're signed in. You can close this tab and go back to Corvane.",
            "Du bist angemeldet. Du kannst diesen Tab schließen und zu Corvane zurückkehren.",
            "تم تسجيل دخولك. يمكنك إغلاق هذا التبويب والعودة إلى Corvane."},
  /* 22 */ {"Signing in didn't finish. Go back to Corvane to try again.",
            "Die Anmeldung wurde nicht abgeschlossen. Kehre zu Corvane zurück, um es erneut zu versuchen.",
            "لم يكتمل تسجيل الدخول. عد إلى Corvane لتحاول مرة أخرى."},
  /* 23 */ {"Corvane Settings", "Corvane – Einstellungen", "إعدادات Corvane"},
  /* 24 */ {"{sender} mentioned you @ {title}", "{sender} hat dich erwähnt @ {title}", "أشار إليك {sender} @ {title}"},
  /* 25 */ {"🔒 New message", "🔒 Neue Nachricht", "🔒 رسالة جديدة"},
  /* 26 */ {"New message", "Neue Nachricht", "رسالة جديدة"},
  /* 27 */ {"🎤 Voice message", "🎤 Sprachnachricht", "🎤 رسالة صوتية"},
  /* 28 */ {"📷 Photo", "📷 Foto", "📷 صورة"},
  /* 29 */ {"File", "Datei", "ملف"},
  /* 30 */ {"📞 Missed call", "📞 Verpasster Anruf", "📞 مكالمة فائتة"},
  /* 31 */ {"📞 Call", "📞 Anruf", "📞 مكالمة"},
  /* 32 */ {"Let Corvane use your mouse and keyboard?", "Darf Corvane deine Maus und Tastatur benutzen?",
            "هل تسمح لـ Corvane باستخدام الماوس ولوحة المفاتيح؟"},
  /* 33 */ {"For: {task}", "Für: {task}", "لـ: {task}"},
  /* 34 */ {"If you allow it, Corvane can use your mouse and keyboard until this task is done, without asking again. "
            "Avoid using them meanwhile.\n\nTake back control any time: Ctrl+Alt+Shift+F12, or “Take back control” on "
            "the Corvane bar.",
            "Wenn du es erlaubst, kann Corvane deine Maus und Tastatur benutzen, bis diese Aufgabe fertig ist, ohne noch "
            "einmal zu fragen. Benutze sie in der Zeit möglichst nicht.\n\nDu kannst jederzeit übernehmen: "
            "Strg+Alt+Umschalt+F12 oder „Kontrolle zurücknehmen“ in der Corvane-Leiste.",
            "إذا سمحت، يمكن لـ Corvane استخدام الماوس ولوحة المفاتيح حتى تنتهي هذه المهمة، دون أن يسألك مرة أخرى. "
            "تجنّب استخدامهما في هذه الأثناء.\n\nاستعد التحكم في أي وقت: Ctrl+Alt+Shift+F12، أو «استعادة التحكم» في "
            "شريط Corvane."},
  /* 35 */ {"Allow for this task", "Für diese Aufgabe erlauben", "اسمح لهذه المهمة"},
  /* 36 */ {"Don't allow", "Nicht erlauben", "لا تسمح"},
  /* 37 */ {"Allowing automatically in {n} s. Choose “Don't allow” to stop it.",
            "Wird in {n} s automatisch erlaubt. Wähle „Nicht erlauben“, um das zu verhindern.",
            "سيتم السماح تلقائيًا خلال {n} ث. اختر «لا تسمح» لإيقاف ذلك."},
  /* 38 */ {"Corvane wants to bring “{value}” to the front.", "Corvane möchte „{value}“ in den Vordergrund holen.",
            "يريد Corvane إحضار «{value}» إلى الواجهة."},
  /* 39 */ {"Corvane wants to minimize “{value}”.", "Corvane möchte „{value}“ minimieren.",
            "يريد Corvane تصغير «{value}»."},
  /* 40 */ {"Corvane wants to maximize “{value}”.", "Corvane möchte „{value}“ maximieren.",
            "يريد Corvane تكبير «{value}»."},
  /* 41 */ {"Corvane wants to restore “{value}”.", "Corvane möchte „{value}“ wiederherstellen.",
            "يريد Corvane استعادة «{value}»."},
  /* 42 */ {"Corvane wants to close “{value}”.", "Corvane möchte „{value}“ schließen.", "يريد Corvane إغلاق «{value}»."},
  /* 43 */ {"Corvane wants to force-quit “{value}”. Unsaved work in it will be lost.",
            "Corvane möchte „{value}“ zwangsweise beenden. Ungespeicherte Arbeit darin geht verloren.",
            "يريد Corvane فرض إنهاء «{value}». سيضيع العمل غير المحفوظ فيه."},
  /* 44 */ {"Corvane wants to open “{value}”.", "Corvane möchte „{value}“ öffnen.", "يريد Corvane فتح «{value}»."},
  /* 45 */ {"Corvane wants to move your mouse pointer.", "Corvane möchte deinen Mauszeiger bewegen.",
            "يريد Corvane تحريك مؤشر الماوس."},
  /* 46 */ {"Corvane wants to click on your screen.", "Corvane möchte auf deinen Bildschirm klicken.",
            "يريد Corvane النقر على شاشتك."},
  /* 47 */ {"Corvane wants to drag with your mouse.", "Corvane möchte mit deiner Maus ziehen.",
            "يريد Corvane السحب بالماوس."},
  /* 48 */ {"Corvane wants to draw with your mouse.", "Corvane möchte mit deiner Maus zeichnen.",
            "يريد Corvane الرسم بالماوس."},
  /* 49 */ {"Corvane wants to scroll.", "Corvane möchte scrollen.", "يريد Corvane التمرير."},
  /* 50 */ {"Corvane wants to type “{value}”.", "Corvane möchte „{value}“ tippen.", "يريد Corvane كتابة «{value}»."},
  /* 51 */ {"Corvane wants to press {value}.", "Corvane möchte {value} drücken.", "يريد Corvane الضغط على {value}."},
  /* 52 */ {"Corvane wants to put text on your clipboard.", "Corvane möchte Text in deine Zwischenablage legen.",
            "يريد Corvane وضع نص في الحافظة."},
  /* 53 */ {"Corvane wants to run this command:\n{value}\n\nA command can open apps and use your mouse and keyboard.",
            "Corvane möchte diesen Befehl ausführen:\n{value}\n\nEin Befehl kann Apps öffnen und deine Maus und "
            "Tastatur benutzen.",
            "يريد Corvane تشغيل هذا الأمر:\n{value}\n\nيمكن للأمر فتح التطبيقات واستخدام الماوس ولوحة المفاتيح."},
  /* 54 */ {"Corvane wants to use your mouse and keyboard.", "Corvane möchte deine Maus und Tastatur benutzen.",
            "يريد Corvane استخدام الماوس ولوحة المفاتيح."},
  /* 55 */ {"Needs you. Open Orrin to answer.", "Braucht dich. Öffne Orrin, um zu antworten.",
            "يحتاج إليك. افتح Orrin للرد."},
  /* 56 */ {"This scheduled run did not finish. Open Orrin to see why.",
            "Dieser geplante Lauf wurde nicht beendet. Öffne Orrin, um den Grund zu sehen.",
            "لم يكتمل هذا التشغيل المجدول. افتح Orrin لمعرفة السبب."},
  /* 57 */ {"{n} updates from Orrin came in during your quiet hours.",
            "{n} Neuigkeiten von Orrin kamen während deiner Ruhezeit an.",
            "وصلت {n} تحديثات من Orrin خلال ساعات الهدوء."},
}};
// clang-format on

}  // namespace

std::string_view get_tray_text(UiLanguage language, std::size_t row) {
  if (row >= kRows.size()) return {};
  switch (language) {
    case UiLanguage::german: return kRows[row].de;
    case UiLanguage::arabic: return kRows[row].ar;
    case UiLanguage::english: break;
  }
  return kRows[row].en;
}

UiLanguage get_app_ui_language(host::Host& host) {
  auto app = host.states().get<AppState>();
  if (!app || !app->store) return UiLanguage::english;
  return store::read_ui_language(*app->store);
}

std::string_view ui_language_code(UiLanguage language) {
  switch (language) {
    case UiLanguage::german: return "de";
    case UiLanguage::arabic: return "ar";
    case UiLanguage::english: break;
  }
  return "en";
}

}  // namespace cvn::ui
