#pragma once
// The language of the texts the program shows outside its pages (tray menu,
// notifications, consent dialogs, sign-in answers): one column of a fixed
// table of 58 rows, with {name} placeholders.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/host.hpp"
#include "store/store_updates.hpp"

namespace cvn::shell {

using store::UiLanguage;

inline constexpr std::size_t kUiTextRows = 58;

// The row's text in that language; empty for a row outside 0..57.
std::string_view get_tray_text(UiLanguage language, std::size_t row);

// The UI language of the stored settings' `locale`; English while the
// application state (and with it the store) is not there yet.
UiLanguage get_app_ui_language(host::Host& host);

// "en", "de" or "ar".
std::string_view ui_language_code(UiLanguage language);

// Each {name} with a pair of exactly that name (the first one) becomes its
// value; unknown names and an unclosed "{" stay as written. Values are not
// scanned again.
std::string fill_placeholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace cvn::shell
