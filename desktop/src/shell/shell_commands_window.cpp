#include "shell/shell_commands_window.hpp"

#include <mutex>
#include <thread>

#include "brain/settings/loose_values.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/lifecycle.hpp"
#include "shell/setup.hpp"
#include "shell/tray.hpp"
#include "shell/ui_shim.hpp"
#include "ui/app_state.hpp"
#include "ui/i18n.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

constexpr host::Size kPinnedMinSize{320, 420};
constexpr host::Size kPinnedSize{420, 760};
constexpr host::Size kMainMinSize{900, 560};
constexpr std::size_t kOptionsTitleRow = 23;

// The window's geometry from before it was pinned; empty while not pinned.
struct PinState {
  std::mutex mutex;
  std::optional<std::pair<host::Point, host::Size>> saved;
};
PinState& pin_state() {
  static PinState state;
  return state;
}

Status set_window_min_size(host::Host& host, const std::string& label, host::Size size) {
  return host.set_min_inner_size(label, size);
}
Status set_window_on_top(host::Host& host, const std::string& label, bool on) {
  return host.set_always_on_top(label, on);
}

Result<bool> chat_pin_set(host::Host& host, std::optional<bool> on) {
  const std::string main(kMainLabel);
  if (!host.window_exists(main)) return fail("no main window to pin");
  auto& state = pin_state();
  std::lock_guard lock(state.mutex);
  const bool pinned = state.saved.has_value();
  const bool wanted = on.value_or(pinned);
  if (wanted == pinned) return pinned;

  if (wanted) {
    auto position = host.position(main);
    if (!position) return fail(position.error());
    auto size = host.inner_size(main);
    if (!size) return fail(size.error());
    if (auto s = set_window_min_size(host, main, kPinnedMinSize); !s) return fail(s.error());
    if (auto s = host.set_inner_size(main, kPinnedSize); !s) return fail(s.error());
    if (auto s = set_window_on_top(host, main, true); !s) return fail(s.error());
    state.saved.emplace(*position, *size);
    send_app_command(host, main, "chat-only:on");
    return true;
  }
  if (auto s = set_window_on_top(host, main, false); !s) return fail(s.error());
  const auto saved = *std::exchange(state.saved, std::nullopt);
  if (auto s = host.set_inner_size(main, saved.second); !s) return fail(s.error());
  if (auto s = host.set_position(main, saved.first); !s) return fail(s.error());
  if (auto s = set_window_min_size(host, main, kMainMinSize); !s) return fail(s.error());
  send_app_command(host, main, "chat-only:off");
  return false;
}

void shell_run_command(host::Host& host, const std::string& cmd) {
  auto tabs = host.states().get<ShellTabOps>();
  auto with = [&](auto member, auto&&... args) {
    if (tabs && (*tabs).*member) ((*tabs).*member)(std::forward<decltype(args)>(args)...);
  };
  if (cmd == "back") {
    with(&ShellTabOps::step_history, true);
  } else if (cmd == "forward") {
    with(&ShellTabOps::step_history, false);
  } else if (cmd == "reload") {
    with(&ShellTabOps::reload);
  } else if (cmd == "new-tab") {
    with(&ShellTabOps::create, std::optional<std::string>{});
  } else if (cmd == "close-tab") {
    if (tabs && tabs->active_tab_id && tabs->remove)
      if (auto id = tabs->active_tab_id()) tabs->remove(*id);
  } else if (cmd == "zoom-in") {
    with(&ShellTabOps::step_zoom, 1);
  } else if (cmd == "zoom-out") {
    with(&ShellTabOps::step_zoom, -1);
  } else if (cmd == "zoom-reset") {
    with(&ShellTabOps::step_zoom, 0);
  } else if (cmd == "settings") {
    show_options_window(host, std::nullopt);
  } else {
    send_app_command(host, kMainLabel, cmd);
  }
}

}  // namespace

void send_app_command(host::Host& host, std::string_view label, std::string_view text) {
  if (auto app = host.states().get<ui::AppState>())
    app->bus.publish_bus_event(std::string(label), std::string(kAppCommandEvent), json::value(text));
}

void show_options_window(host::Host& host, std::optional<std::string> page) {
  const std::string label(kOptionsLabel);
  if (host.window_exists(label)) {
    (void)host.unminimize(label);
    (void)host.show(label);
    (void)host.focus(label);
    if (page) send_app_command(host, label, "page:" + *page);
    return;
  }
  host::WindowOptions w;
  w.label = label;
  w.url = std::string(kOptionsUrl);
  if (page) w.url += "#" + *page;
  w.title = std::string(ui::get_tray_text(ui::get_app_ui_language(host), kOptionsTitleRow));
  w.inner_size = {980, 820};
  w.min_inner_size = host::Size{640, 480};
  w.init_scripts = {ui_shim_script()};
  // A trusted page: it stays on the program's own pages, as the main window does.
  w.on_navigation = [](const std::string& url) { return allow_shell_navigation(url); };
  // Never built on the thread that runs the command.
  host::Host* h = &host;
  std::thread([h, w = std::move(w)]() mutable {
    if (auto made = h->create_window(std::move(w)); !made)
      log::line("options", "settings window build failed: " + made.error());
  }).detach();
}

void register_window_commands(ui::CommandTable& table) {
  table.add<"chat_pin_set">([](const ui::CommandContext& cx, std::optional<bool> on) -> Result<bool> {
    return chat_pin_set(cx.host(), on);
  });
  table.add<"focus_main_window">([](const ui::CommandContext& cx) { show_main_window(cx.host()); });
  table.add<"open_sidebar">([](const ui::CommandContext& cx) {
    send_app_command(cx.host(), kMainLabel, "show-sidebar");
    show_main_window(cx.host());
  });
  table.add<"open_options">([](const ui::CommandContext& cx, std::optional<std::string> page) {
    std::optional<std::string> wanted;
    if (page) {
      auto trimmed = common::trim_unicode(*page, common::InvalidBytes::replace);
      if (!trimmed.empty()) wanted = std::move(trimmed);
    }
    show_options_window(cx.host(), std::move(wanted));
  });
  // The pages ask which system they run on.
  table.add<"app_get_platform">([](const ui::CommandContext&) { return std::string("linux"); });
  table.add<"shell_run_command">([](const ui::CommandContext& cx, std::string cmd) { shell_run_command(cx.host(), cmd); });
}

}  // namespace cvn::shell
