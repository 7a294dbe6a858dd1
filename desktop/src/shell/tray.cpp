#include "shell/tray.hpp"

#include <vector>

#include "brain/brain.hpp"
#include "common/log.hpp"
#include "shell/lifecycle.hpp"
#include "shell/shell_commands_window.hpp"
#include "store/shortcuts.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {

Status create_tray(host::Host& host) {
  const ui::UiLanguage language = ui::get_app_ui_language(host);
  host::TrayOptions options;
  options.id = std::string(kTrayId);
  options.tooltip = std::string(kTrayTooltip);
  for (const auto& entry : kTrayEntries)
    options.items.push_back({std::string(entry.id), std::string(ui::get_tray_text(language, entry.row))});
  host::Host* h = &host;
  options.on_item = [h](const std::string& id) { handle_tray_menu_event(*h, id); };

  auto state = std::make_shared<TrayMenuState>();
  state->language = language;
  host.states().manage(state);
  return host.create_tray(std::move(options));
}

void relabel_tray(host::Host& host) {
  auto state = host.states().get<TrayMenuState>();
  if (!state) return;
  const ui::UiLanguage language = ui::get_app_ui_language(host);
  {
    std::lock_guard lock(state->mutex);
    if (state->language == language) return;
    state->language = language;
  }
  for (const auto& entry : kTrayEntries) {
    auto set = host.set_tray_item_text(std::string(entry.id), std::string(ui::get_tray_text(language, entry.row)));
    if (!set) log::line("tray", "relabel failed: " + set.error());
  }
}

void show_main_window(host::Host& host) {
  if (host.window_exists(std::string(kMainLabel))) bring_main_window_back(host);
}

void open_cloud_connect(host::Host& host) {
  std::string base(store::kBuiltInCloudBaseUrl);
  if (brain::require_brain(host.states()))
    if (auto app = host.states().get<ui::AppState>()) base = store::resolve_cloud_base_url(*app->store);
  show_main_window(host);
  if (auto tabs = host.states().get<ShellTabOps>(); tabs && tabs->create) tabs->create(base + "/app/connect");
}

void handle_tray_menu_event(host::Host& host, std::string_view id) {
  if (id == "show")
    show_main_window(host);
  else if (id == "connect")
    open_cloud_connect(host);
  else if (id == "settings")
    show_options_window(host, std::nullopt);
  else if (id == "report")
    show_options_window(host, std::string("report"));
  else if (id == "quit")
    host.exit(0);
}

}  // namespace cvn::shell
