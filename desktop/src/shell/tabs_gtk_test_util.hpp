#pragma once
// Helpers of the tests that run app tabs in real web views under a display:
// the main window with a web view for each tab slot, the tab pages' bridge
// messages routed to the browser, the wait for a tab's load, and a driver
// coroutine that ends the host's loop when it is done.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "platform/host/host.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "shell/tabs.hpp"
#include "shell/page_bridge.hpp"
#include "support/host_deadline.hpp"

namespace cvn::shell::test {

// Answers every invocation; "page_bridge" goes to the browser first.
inline void route_page_bridge(host::Host& host, const std::shared_ptr<Browser>& browser) {
  host.set_invoke_handler([](const host::Invocation&) -> Status { return ok(); },
                          [weak = std::weak_ptr<Browser>(browser)](host::Invocation inv, host::InvokeResponder res) {
                            if (auto b = weak.lock(); b && inv.command == "page_bridge") {
                              const auto& o = inv.args.as_object();
                              (void)page_bridge(*b, inv.webview_label, std::string(o.at("kind").as_string()),
                                                o.at("payload"));
                            }
                            res.resolve(nullptr);
                          });
}

// Until the tab at `url` has reported its load (about 20 s at the most).
inline boost::asio::awaitable<bool> tab_load_complete(rt::BroadcastReceiver<boost::json::value>& updates,
                                                      std::string url) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 200; ++i) {
    auto next = updates.recv();
    auto got = co_await rt::with_timeout(100ms, std::move(next));
    if (!got || !got->value) continue;
    const auto& o = got->value->as_object();
    if (o.at("changeInfo").as_object().at("status") == "complete" &&
        o.at("tab").as_object().at("url") == boost::json::value(url))
      co_return true;
  }
  co_return false;
}

// Runs the host's loop with an 800×600 main window whose tab slots get real
// web views (`adjust` may change each one's options), starts `drive` on the
// runtime once the window stands, and gives the exit code: 0 when `drive`
// ended the loop, 99 when `limit` ran out first.
inline Result<int> run_tabs_in_main_window(host::Host& h, rt::Runtime& runtime, const std::shared_ptr<Browser>& browser,
                                           std::function<boost::asio::awaitable<void>()> drive,
                                           std::chrono::seconds limit,
                                           std::function<void(host::WebViewOptions&)> adjust = {}) {
  cvn::test::HostDeadline deadline(h, limit);
  return h.run([&]() -> Status {
    host::WindowOptions w;
    w.label = "main";
    w.inner_size = {800, 600};
    if (auto made_window = h.create_window(std::move(w)); !made_window) return made_window;
    mark_tabs_ready(*browser, [&h, browser, adjust](std::size_t slot, const std::string& url) {
      host::WebViewOptions v;
      v.label = tab_label(slot);
      v.url = url;
      v.isolated_scripts = tab_page_isolated_scripts();
      v.on_navigation = tab_navigation_hook(browser, slot);
      if (adjust) adjust(v);
      return h.add_webview("main", std::move(v), {0, 0, 800, 600});
    });
    boost::asio::co_spawn(runtime.executor(),
                          [drive, &h]() -> boost::asio::awaitable<void> {
                            co_await drive();
                            h.exit(0);
                          },
                          boost::asio::detached);
    return ok();
  });
}

}  // namespace cvn::shell::test
