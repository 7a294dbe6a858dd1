#pragma once
// The colour theme of the program's own windows follows `settings.theme`:
// "light", "dark", or anything else for the system's theme.
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "platform/host/host.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {

struct AppTheme {
  std::string announced;             // what "app-theme" carries
  std::optional<host::Theme> theme;  // nothing: follow the system
};

// From a stored `settings` value (null when absent).
AppTheme read_app_theme(const boost::json::value& settings);

// Sets the theme of "main", "sidebar" and "options" (those that exist;
// failures ignored) and broadcasts "app-theme" with the announced value.
void apply_app_theme(host::Host& host, ui::AppState& app);

}  // namespace cvn::shell
