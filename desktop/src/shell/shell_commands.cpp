#include "shell/shell_commands.hpp"

#include "context/app_configuration.hpp"
#include "platform/os/remote_session.hpp"
#include "store/storage_commands.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

Result<std::shared_ptr<ui::AppState>> app_state(const ui::CommandContext& cx) { return cx.state<ui::AppState>("state"); }

}  // namespace

void register_shell_commands(ui::CommandTable& table) {
  table.add<"app_get_version">([](const ui::CommandContext&) { return std::string(context::app_version); });
  table.add<"app_is_remote_session">([](const ui::CommandContext&) { return os::is_remote_session(); });
  // The shell page's menu button always gets an answer.
  table.add<"shell_open_app_menu">([](const ui::CommandContext&) {});

  table.add<"port_connect">([](const ui::CommandContext& cx, std::string port_id, std::string name) -> Status {
    auto app = app_state(cx);
    if (!app) return fail(app.error());
    (*app)->ports.register_port(cx.webview(), port_id, name);
    return ok();
  });
  table.add<"port_post">([](const ui::CommandContext& cx, std::string port_id, json::value message) -> Status {
    auto app = app_state(cx);
    if (!app) return fail(app.error());
    (*app)->ports.post_port_message(cx.webview(), port_id, std::move(message));
    return ok();
  });
  table.add<"port_disconnect">([](const ui::CommandContext& cx, std::string port_id) -> Status {
    auto app = app_state(cx);
    if (!app) return fail(app.error());
    (*app)->ports.unregister_port(port_id);
    return ok();
  });
  table.add<"bus_subscribe">([](const ui::CommandContext& cx) -> Status {
    auto app = app_state(cx);
    if (!app) return fail(app.error());
    (*app)->bus.subscribe_bus_webview(cx.webview());
    return ok();
  });
}

void register_store_commands(ui::CommandTable& table) {
  table.add<"storage_get">([](const ui::CommandContext& cx, std::string area, json::value keys) -> ui::Answer {
    auto app = app_state(cx);
    if (!app) return fail(app.error());
    return store::storage_get(*(*app)->store, area, keys);
  });
  table.add<"storage_set">(
      [](const ui::CommandContext& cx, std::string area, std::optional<json::object> items) -> ui::Answer {
        auto app = app_state(cx);
        if (!app) return fail(app.error());
        return store::storage_set(*(*app)->store, area, items.value_or(json::object{}));
      });
}

}  // namespace cvn::shell
