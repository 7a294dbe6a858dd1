// The shim in a real web view (Xvfb in CI): storage through the real store,
// a port message into the chat router's queue and back, held bus events
// reaching a listener once the page has announced itself, sign-in errors,
// and outside links. Skipped without a display.
#include "shell/ui_shim.hpp"
#include "support/host_deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/json.hpp>

#include "brain/chat/sidepanel_port.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shell_commands.hpp"
#include "shell/storage_clear.hpp"
#include "store/storage_commands.hpp"
#include "support/store_fixture.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

const char* kPage = R"HTML(<!doctype html><html><body><script>
var report = function (key, value) { return window.__cvn.invoke('test_report', { key: key, value: value }); };
var changes = [], commands = [];
chrome.storage.onChanged.addListener(function () { throw new Error('a listener that throws'); });
chrome.storage.onChanged.addListener(function (c, area) { changes.push({ keys: Object.keys(c), area: area }); });
corvaneOS.onCommand(function (c) { commands.push(c); });
var port = chrome.runtime.connect({ name: 'sidepanel' });
var other = chrome.runtime.connect({ name: 'other' });
other.onMessage.addListener(function (m) { report('wrong-port', m); });
port.onMessage.addListener(function (m) {
  report('final', { reply: m, changes: changes, commands: commands });
});
(async function () {
  var r = {};
  try {
    r.platform = corvaneOS.platform;
    r.hasChrome = typeof chrome.storage.local.get;
    await chrome.storage.local.set({ greeting: 'hi', n: 2 });
    r.sync = await chrome.storage.sync.get(['greeting']);
    r.all = await new Promise(function (done) { chrome.storage.local.get(done); });
    await new Promise(function (done) { chrome.storage.local.remove('n', done); });
    r.after = await chrome.storage.local.get(null);
    r.session = await chrome.storage.session.get(null);
    r.auth = await new Promise(function (done) {
      chrome.identity.launchWebAuthFlow({ url: 'https://id.example/' }, function (u) {
        done({ url: u === undefined ? 'undefined' : u,
               message: chrome.runtime.lastError && chrome.runtime.lastError.message });
      });
    });
    r.lastErrorAfter = chrome.runtime.lastError;
    r.opened = window.open('HTTPS://example.com/x');
    port.postMessage({ type: 'chat', text: 'hello' });
  } catch (e) {
    r.error = String(e && e.stack || e);
  }
  report('storage', r);
})();
</script></body></html>)HTML";

using Deadline = cvn::test::HostDeadline;

TEST(UiShim, StoragePortsEventsAndLinksInARealWebView) {
  auto made = host::make_gtk_host({.app_id = "cvn-shim-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  auto& host = **made;

  store::test::StoreFixture files;
  auto store = files.open();
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto app = std::make_shared<ui::AppState>(files.dir.path(), store, "1.0.0", std::make_shared<ui::HostEventSink>(host));
  host.states().manage(app);
  store->set_storage_changed_hook([a = app.get()](const store::StorageChanged& e) {
    a->bus.broadcast_bus_event("storage-changed", store::storage_changed_payload(e));
  });

  std::mutex mutex;
  std::vector<std::pair<std::string, chat::SidepanelPort::Queue>> routers;
  auto sidepanel = std::make_shared<chat::SidepanelPort>(app->ports, [&](std::string id, chat::SidepanelPort::Queue q) {
    std::lock_guard lock(mutex);
    routers.emplace_back(std::move(id), std::move(q));
  });
  app->ports.set_peer(sidepanel);

  ui::CommandTable table;
  register_shell_commands(table);
  register_store_commands(table);
  register_storage_clear_commands(table);
  Dispatcher dispatcher(std::move(table), host, runtime);

  std::vector<std::string> invoked;
  json::object storage_report, final_report;
  std::optional<json::value> routed;
  bool wrong_port = false;
  host::Host* h = &host;

  host.register_scheme("pw", [](host::SchemeRequest req, host::SchemeResponder res) {
    if (req.uri == "pw://localhost/app/test.html")
      res.respond({200, {{"content-type", "text/html; charset=utf-8"}}, kPage});
    else
      res.respond({404, {}, "Not found"});
  });
  host.set_invoke_handler(nullptr, [&, h](host::Invocation inv, host::InvokeResponder res) {
    {
      std::lock_guard lock(mutex);
      invoked.push_back(inv.command);
    }
    if (inv.command != "test_report") {
      if (!dispatcher.invoke_dispatcher(CommandCall{inv.command, ui::Payload(std::move(inv.args)), inv.webview_label, res}))
        res.reject("unknown command");
      return;
    }
    res.resolve(nullptr);
    const auto key = std::string(inv.args.at("key").as_string());
    const auto& value = inv.args.at("value");
    if (key == "wrong-port") {
      wrong_port = true;
    } else if (key == "storage") {
      storage_report = value.as_object();
      {
        std::lock_guard lock(mutex);
        if (!routers.empty()) routed = routers.front().second.try_pop();
      }
      sidepanel->post_to_sidepanel(json::object{{"type", "reply"}, {"n", 1}});
    } else if (key == "final") {
      final_report = value.as_object();
      h->exit(0);
    }
  });

  Deadline deadline(host, std::chrono::seconds(30));
  auto code = host.run([&]() -> Status {
    // Held for "main" until its page announces itself.
    app->bus.publish_bus_event("main", "app-command", json::value("held-cmd"));
    host::WindowOptions w;
    w.label = "main";
    w.url = "pw://localhost/app/test.html";
    w.title = "shim";
    w.inner_size = {400, 300};
    w.init_scripts = {ui_shim_script()};
    return host.create_window(std::move(w));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(deadline.timed_out()) << "the page never finished; storage report: " << json::serialize(storage_report);
  EXPECT_EQ(*code, 0);

  ASSERT_FALSE(storage_report.contains("error")) << storage_report.at("error");
  EXPECT_EQ(storage_report.at("platform"), "desktop");
  EXPECT_EQ(storage_report.at("sync"), json::parse(R"({"greeting":"hi"})")) << "sync is the local area";
  EXPECT_EQ(storage_report.at("all"), json::parse(R"({"greeting":"hi","n":2})"));
  EXPECT_EQ(storage_report.at("after"), json::parse(R"({"greeting":"hi"})"));
  EXPECT_EQ(storage_report.at("session"), json::object{});
  EXPECT_EQ(store->read_store_value("greeting"), json::value("hi")) << "the write reached the store";
  EXPECT_FALSE(store->read_store_value("n"));
  EXPECT_EQ(storage_report.at("auth").at("url"), "undefined");
  EXPECT_EQ(storage_report.at("auth").at("message"), json::value(ui::not_available_text("identity_launch")));
  EXPECT_TRUE(storage_report.at("lastErrorAfter").is_null());
  EXPECT_TRUE(storage_report.at("opened").is_null());

  ASSERT_TRUE(routed) << "the port message never reached the router's queue";
  EXPECT_EQ(*routed, json::parse(R"({"type":"chat","text":"hello"})"));
  EXPECT_FALSE(wrong_port) << "a message for one port reached another";

  EXPECT_EQ(final_report.at("reply"), json::parse(R"({"type":"reply","n":1})"));
  EXPECT_EQ(final_report.at("commands"), json::parse(R"(["held-cmd"])"));
  EXPECT_EQ(final_report.at("changes"),
            json::parse(R"([{"keys":["greeting","n"],"area":"local"},{"keys":["n"],"area":"local"}])"))
      << "a listener that throws stops no other";

  std::lock_guard lock(mutex);
  auto count = [&](std::string_view name) { return std::count(invoked.begin(), invoked.end(), name); };
  EXPECT_EQ(count("bus_subscribe"), 1);
  EXPECT_EQ(count("open_external"), 1);
  EXPECT_EQ(count("port_connect"), 2);
  EXPECT_EQ(count("storage_remove"), 1);
}

}  // namespace
}  // namespace cvn::shell
