#pragma once
// The tab web views of a test's real desktop host: the main window with its
// tab slots, and the tab pages' bridge messages routed to the browser.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/host/host.hpp"
#include "shell/page_bridge.hpp"
#include "shell/tabs.hpp"

namespace cvn::shell::test {

// Answers every invocation; "page_bridge" goes to the browser first.
inline void route_page_bridge(host::Host& host, std::shared_ptr<Browser> browser) {
  host.set_invoke_handler([](const host::Invocation&) -> Status { return ok(); },
                          [weak = std::weak_ptr<Browser>(browser)](host::Invocation inv,
                                                                   host::InvokeResponder res) {
                            if (auto browser = weak.lock(); browser && inv.command == "page_bridge") {
                              const auto& o = inv.args.as_object();
                              (void)page_bridge(*browser, inv.webview_label, std::string(o.at("kind").as_string()),
                                                o.at("payload"));
                            }
                            res.resolve(nullptr);
                          });
}

// Makes the main window (800 × 600) and readies the tab slots; each slot's
// web view fills the window and runs the tab pages' isolated scripts, as
// `scripts` changes them when given. Call it on the host's main thread.
inline Status open_tab_window(host::Host& host, std::shared_ptr<Browser> browser,
                              std::function<void(std::vector<std::string>&)> scripts = {}) {
  host::WindowOptions w;
  w.label = "main";
  w.inner_size = {800, 600};
  if (auto made = host.create_window(std::move(w)); !made) return made;
  host::Host* h = &host;
  // The browser keeps this maker: a weak reference, so it does not keep itself.
  mark_tabs_ready(*browser, [h, weak = std::weak_ptr<Browser>(browser), scripts](std::size_t slot,
                                                                                  const std::string& url) {
    host::WebViewOptions v;
    v.label = tab_label(slot);
    v.url = url;
    v.isolated_scripts = tab_page_isolated_scripts();
    if (scripts) scripts(v.isolated_scripts);
    v.on_navigation = tab_navigation_hook(weak, slot);
    return h->add_webview("main", std::move(v), {0, 0, 800, 600});
  });
  return ok();
}

}  // namespace cvn::shell::test
