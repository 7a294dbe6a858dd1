#include "shell/tabs_setup.hpp"

#include "shell/downloads.hpp"
#include "shell/page_bridge.hpp"
#include "shell/setup.hpp"
#include "shell/shell_commands_window.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs.hpp"
#include "shell/theme.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {

std::shared_ptr<ShellTabOps> make_shell_tab_ops(std::shared_ptr<Browser> b) {
  auto ops = std::make_shared<ShellTabOps>();
  ops->step_history = [b](bool back) { step_tab_history(*b, {}, back); };
  ops->reload = [b] { reload_tab(*b, {}); };
  ops->create = [b](std::optional<std::string> url) { create_tab(*b, std::move(url), true); };
  ops->active_tab_id = [b]() -> std::optional<std::uint64_t> {
    boost::json::object query{{"active", true}};
    auto tabs = query_tabs(*b, query);
    if (tabs.empty() || !tabs.front().is_object()) return std::nullopt;
    const auto* id = tabs.front().as_object().if_contains("id");
    if (id == nullptr) return std::nullopt;
    if (id->is_uint64()) return id->as_uint64();
    if (id->is_int64() && id->as_int64() >= 0) return static_cast<std::uint64_t>(id->as_int64());
    return std::nullopt;
  };
  ops->remove = [b](std::uint64_t id) { remove_tab(*b, id); };
  ops->step_zoom = [b](int step) { step_zoom(*b, step); };
  return ops;
}

std::shared_ptr<ui::TabAccess> make_tab_access(std::shared_ptr<Browser> b) {
  auto access = std::make_shared<ui::TabAccess>();
  access->send_to_tab = [b](std::uint64_t tab_id, boost::json::value message) {
    return send_to_tab(*b, tab_id, std::move(message));
  };
  access->eval_in_tab_main = [b](std::uint64_t tab_id, std::string script, std::chrono::milliseconds limit) {
    return eval_in_tab_main(*b, tab_id, std::move(script), limit);
  };
  host::Host* h = &b->host();
  access->capture_webview = [h](std::string label, std::chrono::milliseconds limit) {
    return capture_tab_webview(*h, std::move(label), limit);
  };
  access->active_tab_label = [b] { return active_tab_label(*b); };
  access->isolated_scripts = [] { return tab_page_isolated_scripts(); };
  access->subscribe_tab_updates = [b] { return b->tab_updates.subscribe(); };
  access->query_tabs = [b](const boost::json::value& query) { return query_tabs(*b, query); };
  access->get_tab = [b](std::uint64_t id) { return get_tab(*b, id); };
  access->create_tab = [b](std::optional<std::string> address, bool active) {
    return create_tab(*b, std::move(address), active);
  };
  access->switch_tab = [b](std::uint64_t id) { switch_tab(*b, id); };
  access->remove_tab = [b](std::uint64_t id) { remove_tab(*b, id); };
  access->navigate_tab = [b](std::uint64_t id, std::string address) { navigate_tab(*b, id, std::move(address)); };
  access->go_back = [b](std::uint64_t id) { step_tab_history(*b, id, true); };
  access->set_teach_recorder = [b](ui::TeachRecorder recorder) {
    std::lock_guard lock(b->teach_mutex);
    b->teach = std::move(recorder);
  };
  return access;
}

void add_browser_setup(ModuleSetup& modules) {
  modules.register_states.push_back([](SetupContext& cx) {
    register_browser(cx.host, cx.app);
    cx.host.states().manage(make_tab_downloads(cx.host));
    auto b = cx.host.states().get<Browser>();
    if (!b) return;
    host::Host* h = &cx.host;
    auto app = cx.app;
    b->push_theme = [h, app] { apply_app_theme(*h, *app); };
    cx.host.states().manage(make_shell_tab_ops(b));
    cx.host.states().manage(make_tab_access(b));
  });
  modules.tab_isolated_scripts = [] { return tab_page_isolated_scripts(); };
  modules.tab_navigation = [](SetupContext& cx, int slot) -> host::NavigationFilter {
    return tab_navigation_hook(cx.host.states().get<Browser>(), static_cast<std::size_t>(slot));
  };
  modules.tab_downloads = [](SetupContext& cx, int) -> host::DownloadHooks {
    auto downloads = cx.host.states().get<Downloads>();
    return downloads ? tab_download_hooks(std::move(downloads)) : host::DownloadHooks{};
  };
  modules.mark_tabs_ready = [](SetupContext& cx, std::function<Status(int slot, const std::string& url)> make_view) {
    auto b = cx.host.states().get<Browser>();
    if (!b) return;
    mark_tabs_ready(*b, [make_view = std::move(make_view)](std::size_t slot, const std::string& url) -> Status {
      if (!make_view) return fail("no tab web views in this build");
      return make_view(static_cast<int>(slot), url);
    });
  };
}

}  // namespace cvn::shell
