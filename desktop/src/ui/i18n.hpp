#pragma once
// The language of the texts the program shows outside its pages (tray menu,
// notifications, consent dialogs, sign-in answers): one column of a fixed
// table of 58 rows, with {name} placeholders.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"
#include "store/store_updates.hpp"

namespace cvn::ui {

using store::UiLanguage;

inline constexpr std::size_t kUiTextRows = 58;

// The row's text in that language; empty for a row outside 0..57.
std::string_view get_tray_text(UiLanguage language, std::size_t row);

// The UI language of the stored settings' `locale`; English while the
// application state (and with it the store) is not there yet.
UiLanguage get_app_ui_language(host::Host& host);

// "en", "de" or "ar".
std::string_view ui_language_code(UiLanguage language);

}  // namespace cvn::ui
