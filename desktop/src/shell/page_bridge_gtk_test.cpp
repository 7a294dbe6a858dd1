// Under a real display (Xvfb in CI): a tab web view loads a page from a
// loopback server, reports it, answers messages through the page bridge, and
// the page's own scripts see none of the bridge's globals.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/json.hpp>

#include "brain/browser/page_scripts.hpp"
#include "common/json.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "shell/page_bridge.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs.hpp"
#include "shell/tabs_gtk_test_util.hpp"
#include "shell/tabs_test_util.hpp"
#include "support/http_test_server.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// The page's own script: what can it see, and can it answer for the bridge?
const char* kPage = R"HTML(<!doctype html><html><head><title>Loop page</title></head><body><p>hi</p>
<script>
var seen = {
  deliver: typeof window.__qovContentDeliver,
  observe: typeof window.__qovObserve,
  invokeInWorld: typeof window.__cvnInvoke,
  runtime: !!(window.chrome && window.chrome.runtime && window.chrome.runtime.onMessage)
};
window.__cvn.invoke('page_probe', seen);
</script></body></html>)HTML";

// Stands in for browser automation's content script, in the same world.
const char* kContentScript = R"JS((function () {
  chrome.runtime.onMessage.addListener(function (msg, sender, send) {
    if (msg.action === 'echo') { send({ ok: true, x: msg.x, title: document.title, sender: sender.id }); }
    if (msg.action === 'twice') { send('first'); send('second'); }
    if (msg.action === 'later') { setTimeout(function () { send('late'); }, 50); return true; }
  });
})();)JS";

TEST(PageBridgeGtk, TabPageAnswersAndCannotSeeTheBridge) {
  auto made = host::make_gtk_host({.app_id = "cvn-bridge-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  std::unique_ptr<host::Host> host = std::move(*made);

  test::AppFixture f;
  rt::Runtime runtime;
  host->states().manage(f.app);
  auto browser = register_browser(*host, f.app);
  cvn::test::ScriptedHttpServer server;
  server.set_responder([](const cvn::test::RecordedRequest& r) {
    if (r.target == "/page.html") return cvn::test::ScriptedReply::text(200, kPage, "text/html; charset=utf-8");
    return cvn::test::ScriptedReply::text(404, "no");
  });

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bj::value> probe;
  std::vector<bj::value> replies;
  std::vector<Result<std::string>> captures;

  host->register_scheme("pw", [](host::SchemeRequest, host::SchemeResponder r) { r.respond({404, {}, "no"}); });
  host->set_invoke_handler([](const host::Invocation&) -> Status { return ok(); },
                           [&](host::Invocation inv, host::InvokeResponder res) {
                             if (inv.command == "page_bridge") {
                               const auto& o = inv.args.as_object();
                               auto done = page_bridge(*browser, inv.webview_label,
                                                       std::string(o.at("kind").as_string()), o.at("payload"));
                               if (done)
                                 res.resolve(nullptr);
                               else
                                 res.reject(done.error());
                             } else if (inv.command == "page_probe") {
                               std::lock_guard lock(mutex);
                               probe = inv.args;
                               changed.notify_all();
                               res.resolve(nullptr);
                             }
                           });

  auto updates = browser->tab_updates.subscribe();
  host::Host* h = host.get();
  auto drive = [&]() -> boost::asio::awaitable<void> {
    // The tab's web view is made now, at the page.
    const std::string page = server.url("/page.html");
    create_tab(*browser, page, true);
    co_await test::tab_load_complete(updates, page);
    const std::uint64_t id = 1;
    for (const char* m : {R"({"action":"echo","x":7})", R"({"action":"twice"})", R"({"action":"click"})",
                          R"({"action":"later"})"}) {
      auto reply = co_await send_to_tab(*browser, id, *json::parse(m));
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
    }
    // The tab's picture; one that cannot arrive in time ends with our own
    // text, not the engine's.
    const std::array<std::chrono::milliseconds, 2> limits{15000ms, 0ms};
    for (auto limit : limits) {
      auto shot = co_await capture_tab_webview(*h, "tab-0", limit);
      std::lock_guard lock(mutex);
      captures.push_back(std::move(shot));
    }
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 10s, [&] { return probe.has_value(); });
    }
  };
  // The test's content script stands in for the page script, which would
  // answer every message first.
  auto code = test::run_tabs_in_main_window(*host, runtime, browser, drive, 30s, [](host::WebViewOptions& v) {
    std::erase(v.isolated_scripts, std::string(browser::page_script_source()));
    v.isolated_scripts.push_back(kContentScript);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(*code, 0) << "the page never finished";

  std::lock_guard lock(mutex);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], *json::parse(R"({"ok":true,"x":7,"title":"Loop page","sender":"corvane-os-desktop"})"));
  EXPECT_EQ(replies[1], bj::value("first"));
  EXPECT_EQ(replies[2], *json::parse(R"({"ok":false,"error":"No content handler for click"})"));
  EXPECT_EQ(replies[3], bj::value("late"));

  ASSERT_EQ(captures.size(), 2u);
  ASSERT_TRUE(captures[0]) << captures[0].error();
  EXPECT_TRUE(captures[0]->starts_with("data:image/jpeg;base64,/9j/")) << captures[0]->substr(0, 40);
  EXPECT_EQ(captures[1], Result<std::string>(fail("capture timed out")));

  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(*probe, *json::parse(R"({"deliver":"undefined","observe":"undefined","invokeInWorld":"undefined",)"
                                 R"("runtime":false})"));

  auto tab = get_tab(*browser, 1);
  EXPECT_EQ(tab.as_object().at("title"), "Loop page");
  EXPECT_EQ(tab.as_object().at("loading"), false);
  EXPECT_EQ(tab.as_object().at("favicon"), bj::value(server.url("/favicon.ico")));
}

}  // namespace
}  // namespace cvn::shell
