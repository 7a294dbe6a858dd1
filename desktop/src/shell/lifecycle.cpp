#include "shell/lifecycle.hpp"

#include <string>

#include "store/store_updates.hpp"

namespace cvn::shell {
namespace {

std::atomic<bool> notice_shown{false};

}  // namespace

std::atomic<bool>& tray_available() {
  static std::atomic<bool> flag{false};
  return flag;
}

NoticeText still_running_notice_text(int language) {
  switch (language) {
    case 0: return {"Corvane is still running", "Find it by the clock. Quit from there to stop it for real."};
    case 1:
      return {"Corvane läuft weiter", "Du findest es neben der Uhr. Beende es dort, um es wirklich zu stoppen."};
    default: return {"Corvane ما زال يعمل", "تجده بجانب الساعة. أنهِه من هناك لإيقافه فعلًا."};
  }
}

void bring_main_window_back(host::Host& host) {
  const std::string label(kMainLabel);
  (void)host.unminimize(label);
  (void)host.show(label);
  (void)host.focus(label);
}

host::CloseAction on_main_window_close(host::Host& host, const store::JsonStore* store) {
  if (!tray_available().load()) return host::CloseAction::proceed;
  (void)host.hide(std::string(kMainLabel));
  show_still_running_notice(host, store);
  return host::CloseAction::cancel;
}

void show_still_running_notice(host::Host& host, const store::JsonStore* store) {
  if (notice_shown.exchange(true)) return;
  int language = 0;
  if (store) {
    switch (store::read_ui_language(*store)) {
      case store::UiLanguage::english: language = 0; break;
      case store::UiLanguage::german: language = 1; break;
      case store::UiLanguage::arabic: language = 2; break;
    }
  }
  const auto text = still_running_notice_text(language);
  (void)host.notify(std::string(text.title), std::string(text.body));
}

}  // namespace cvn::shell
