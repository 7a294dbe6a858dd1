#include "shell/theme.hpp"

#include <array>
#include <string_view>

#include "store/json_store.hpp"
#include "store/shortcuts.hpp"

namespace cvn::shell {

AppTheme read_app_theme(const boost::json::value& settings) {
  const auto* o = settings.if_object();
  const auto* theme = o ? o->if_contains("theme") : nullptr;
  if (!theme || !theme->is_string()) return {"system", std::nullopt};
  std::string text(theme->get_string());
  if (text == "light") return {text, host::Theme::light};
  if (text == "dark") return {text, host::Theme::dark};
  return {text, std::nullopt};
}

void apply_app_theme(host::Host& host, ui::AppState& app) {
  const AppTheme theme = read_app_theme(store::read_local_store_value(*app.store, "settings"));
  for (std::string_view label : {"main", "sidebar", "options"}) {
    const std::string l(label);
    if (host.window_exists(l) || host.webview_exists(l)) (void)host.set_theme(l, theme.theme);
  }
  app.bus.broadcast_bus_event("app-theme", boost::json::value(theme.announced));
}

}  // namespace cvn::shell
