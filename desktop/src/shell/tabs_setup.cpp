#include "shell/tabs_setup.hpp"

#include "shell/downloads.hpp"
#include "shell/setup.hpp"
#include "shell/tabs.hpp"

namespace cvn::shell {

void add_browser_setup(ModuleSetup& modules) {
  modules.register_states.push_back([](SetupContext& cx) {
    register_browser(cx.host, cx.app);
    cx.host.states().manage(make_tab_downloads(cx.host));
  });
  modules.tab_navigation = [](SetupContext& cx, int slot) -> host::NavigationFilter {
    return tab_navigation_hook(cx.host.states().get<Browser>(), static_cast<std::size_t>(slot));
  };
  modules.tab_downloads = [](SetupContext& cx, int) -> host::DownloadHooks {
    auto downloads = cx.host.states().get<Downloads>();
    return downloads ? tab_download_hooks(std::move(downloads)) : host::DownloadHooks{};
  };
  modules.mark_tabs_ready = [](SetupContext& cx) {
    if (auto b = cx.host.states().get<Browser>()) mark_tabs_ready(*b);
  };
}

}  // namespace cvn::shell
