#include "platform/host/headless/headless_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/json.hpp>

namespace cvn::host {
namespace {

namespace json = boost::json;

WindowOptions main_window() {
  WindowOptions w;
  w.label = "main";
  w.url = "pw://localhost/app/renderer/shell.html";
  w.title = "Corvane";
  w.inner_size = {1360, 900};
  return w;
}

TEST(HeadlessHost, WindowsAndWebViewsByLabel) {
  HeadlessHost host;
  ASSERT_TRUE(host.create_window(main_window()));
  EXPECT_FALSE(host.create_window(main_window())) << "labels are unique";
  WebViewOptions side;
  side.label = "sidebar";
  side.url = "http://pw.localhost/app/sidepanel.html";
  ASSERT_TRUE(host.add_webview("main", side, Rect{0, 88, 600, 760}));
  EXPECT_FALSE(host.add_webview("nowhere", WebViewOptions{.label = "x"}, Rect{}));

  EXPECT_EQ(host.url("sidebar"), Result<std::string>("pw://localhost/app/sidepanel.html"));
  EXPECT_EQ(host.bounds("sidebar"), Result<Rect>(Rect{0, 88, 600, 760}));
  ASSERT_TRUE(host.set_bounds("sidebar", Rect{-32000, -32000, 900, 700}));
  EXPECT_EQ(host.bounds("sidebar")->x, -32000);

  EXPECT_TRUE(host.hide("main"));
  EXPECT_EQ(host.is_visible("main"), Result<bool>(false));
  EXPECT_TRUE(host.show("main"));
  EXPECT_TRUE(host.unminimize("main"));
  EXPECT_TRUE(host.focus("main"));
  EXPECT_EQ(host.window("main")->focus_count, 2);

  const auto missing = host.show("options");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no window \"options\".");
  EXPECT_FALSE(host.eval("tab-9", "1"));

  EXPECT_TRUE(host.close("main"));
  EXPECT_FALSE(host.webview_exists("sidebar")) << "child web views go with their window";
}

TEST(HeadlessHost, AWindowsOwnViewCanWaitForItsFirstShow) {
  using Op = Status (HeadlessHost::*)(const std::string&);
  for (auto [name, first_show] : {std::pair<const char*, Op>{"show", &HeadlessHost::show},
                                  std::pair<const char*, Op>{"focus", &HeadlessHost::focus}}) {
    SCOPED_TRACE(name);
    HeadlessHost host;
    WindowOptions o{.label = "bar", .url = "http://pw.localhost/app/bar.html", .visible = false};
    o.view_on_first_show = true;
    o.init_scripts = {"window.x = 1"};
    ASSERT_TRUE(host.create_window(o));
    EXPECT_TRUE(host.window_exists("bar"));
    EXPECT_FALSE(host.webview_exists("bar"));
    EXPECT_FALSE(host.add_webview("bar", WebViewOptions{.label = "bar"}, Rect{})) << "the label stays taken";
    EXPECT_TRUE(host.set_always_on_top("bar", true));
    EXPECT_TRUE(host.hide("bar"));
    EXPECT_FALSE(host.webview_exists("bar")) << "hiding makes nothing";
    EXPECT_FALSE(host.emit_to("bar", "e", nullptr)) << "no page to tell: refused at once";

    ASSERT_TRUE((host.*first_show)("bar"));
    auto view = host.webview("bar");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->url, "pw://localhost/app/bar.html");
    EXPECT_EQ(view->options.init_scripts, o.init_scripts);
    EXPECT_EQ(view->bounds, (Rect{0, 0, 800, 600}));
    ASSERT_TRUE(host.navigate("bar", "pw://localhost/app/other.html"));
    EXPECT_TRUE(host.hide("bar"));
    EXPECT_TRUE(host.show("bar"));
    EXPECT_EQ(host.webview_labels(), std::vector<std::string>{"bar"});
    EXPECT_EQ(host.url("bar"), Result<std::string>("pw://localhost/app/other.html")) << "the first view is kept";
  }

  // Created visible, the view comes with the window.
  HeadlessHost host;
  WindowOptions shown{.label = "bar"};
  shown.view_on_first_show = true;
  ASSERT_TRUE(host.create_window(shown));
  EXPECT_TRUE(host.webview_exists("bar"));
}

TEST(HeadlessHost, CloseRequestsCanBeCancelled) {
  HeadlessHost host;
  int asked = 0;
  auto w = main_window();
  w.on_close = [&] {
    ++asked;
    return asked == 1 ? CloseAction::cancel : CloseAction::proceed;
  };
  ASSERT_TRUE(host.create_window(w));
  EXPECT_EQ(host.fire_close_request("main"), Result<CloseAction>(CloseAction::cancel));
  EXPECT_TRUE(host.window_exists("main"));
  EXPECT_EQ(host.fire_close_request("main"), Result<CloseAction>(CloseAction::proceed));
  EXPECT_FALSE(host.window_exists("main"));
}

TEST(HeadlessHost, NavigationsPassTheFilter) {
  HeadlessHost host;
  std::vector<std::string> asked;
  auto w = main_window();
  w.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    return url.rfind("pw:", 0) == 0;
  };
  ASSERT_TRUE(host.create_window(w));
  EXPECT_FALSE(host.fire_navigation("main", "https://example.com/"));
  EXPECT_EQ(host.url("main"), Result<std::string>("pw://localhost/app/renderer/shell.html"));
  EXPECT_TRUE(host.navigate("main", "https://pw.localhost/newtab"));
  EXPECT_EQ(host.url("main"), Result<std::string>("pw://localhost/newtab"));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/", "pw://localhost/newtab"}));
}

TEST(HeadlessHost, InvocationsPassTheGateThenTheHandler) {
  HeadlessHost host;
  ASSERT_TRUE(host.create_window(main_window()));
  WebViewOptions tab;
  tab.label = "tab-0";
  tab.url = "https://example.com/";
  ASSERT_TRUE(host.add_webview("main", tab, Rect{}));
  WebViewOptions bare;
  bare.label = "bare";
  bare.page_ipc = false;
  ASSERT_TRUE(host.add_webview("main", bare, Rect{}));

  std::vector<Invocation> handled;
  host.set_invoke_handler(
      [](const Invocation& inv) -> Status {
        if (!inv.own_page && inv.command != "page_bridge") return fail("Not allowed here.");
        return ok();
      },
      [&](Invocation inv, InvokeResponder res) {
        handled.push_back(inv);
        if (inv.command == "silent") return;  // dropped: the page still gets an answer
        res.resolve(json::object{{"got", inv.args}});
      });
  std::vector<Result<json::value>> answers;
  auto keep = [&](Result<json::value> r) { answers.push_back(std::move(r)); };
  host.page_invoke("main", "storage_get", json::object{{"area", "local"}}, keep);
  host.page_invoke("tab-0", "storage_get", json::object{}, keep);
  host.page_invoke("tab-0", "page_bridge", json::object{{"kind", "report"}}, keep);
  host.page_invoke("main", "silent", nullptr, keep);
  host.page_invoke("bare", "storage_get", nullptr, keep);

  ASSERT_EQ(answers.size(), 4u) << "a page without page IPC cannot invoke";
  EXPECT_EQ(answers[0], Result<json::value>(json::parse(R"({"got":{"area":"local"}})")));
  EXPECT_EQ(answers[1], Result<json::value>(fail("Not allowed here.")));
  EXPECT_TRUE(answers[2].has_value());
  EXPECT_EQ(answers[3], Result<json::value>(fail("The command gave no answer.")));
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_TRUE(handled[0].own_page);
  EXPECT_EQ(handled[1].webview_label, "tab-0");
  EXPECT_FALSE(handled[1].own_page);
}

TEST(HeadlessHost, ScriptedEvaluationsAnswerOnTheMainThread) {
  HeadlessHost host;
  ASSERT_TRUE(host.create_window(main_window()));
  host.answer_evaluations([](const HeadlessHost::EvalCall& call) -> Result<json::value> {
    if (call.script == "0") return json::value(0);
    return fail("ReferenceError");
  });
  std::vector<Result<json::value>> answers;
  ASSERT_TRUE(host.eval_with_result("main", "0", [&](Result<json::value> r) { answers.push_back(r); }));
  ASSERT_TRUE(host.eval_with_result("main", "nope()", [&](Result<json::value> r) { answers.push_back(r); }));
  EXPECT_TRUE(answers.empty()) << "completions come later, from the main thread";
  EXPECT_EQ(host.drain(), 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Result<json::value>(json::value(0)));
  EXPECT_FALSE(answers[1].has_value());

  host.refuse_evaluations("main", true);
  EXPECT_FALSE(host.eval("main", "1"));
  EXPECT_EQ(host.webview("main")->evaluated, (std::vector<std::string>{"0", "nope()"}));
}

TEST(HeadlessHost, RunLoopTakesWorkFromOtherThreadsUntilExit) {
  HeadlessHost host;
  std::thread::id ran_on;
  std::thread worker;
  auto code = host.run([&]() -> Status {
    worker = std::thread([&] {
      host.post_to_main([&] {
        ran_on = std::this_thread::get_id();
        host.exit(3);
      });
    });
    return ok();
  });
  worker.join();
  EXPECT_EQ(code, Result<int>(3));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(host.post_to_main([] {})) << "false once the loop has ended";

  HeadlessHost failing;
  EXPECT_EQ(failing.run([]() -> Status { return fail("no window"); }), Result<int>(fail("no window")));
}

TEST(HeadlessHost, DownloadsPermissionsShortcutsAndTray) {
  HeadlessHost host;
  ASSERT_TRUE(host.create_window(main_window()));
  std::vector<std::string> finished;
  WebViewOptions tab;
  tab.label = "tab-0";
  tab.downloads.on_start = [](const std::string&, std::filesystem::path& dest) {
    dest = dest.parent_path() / "report (1).pdf";
    return true;
  };
  tab.downloads.on_finish = [&](const std::string& url, const std::optional<std::filesystem::path>& path, bool ok) {
    finished.push_back(url + " " + (path ? path->string() : "-") + (ok ? " ok" : " failed"));
  };
  tab.on_permission = [](DeviceKind k) { return k == DeviceKind::microphone ? PermissionAnswer::allow : PermissionAnswer::deny; };
  ASSERT_TRUE(host.add_webview("main", tab, Rect{}));

  EXPECT_EQ(host.fire_download("tab-0", "https://x/r.pdf", "/dl/report.pdf"), std::filesystem::path("/dl/report (1).pdf"));
  host.fire_download_finished("tab-0", "https://x/r.pdf", std::nullopt, false);
  EXPECT_EQ(finished, (std::vector<std::string>{"https://x/r.pdf - failed"}));
  EXPECT_EQ(host.fire_download("main", "https://x/r.pdf", "/dl/r.pdf"), std::nullopt) << "no hook: refused";
  EXPECT_EQ(host.fire_permission("tab-0", DeviceKind::microphone), PermissionAnswer::allow);
  EXPECT_EQ(host.fire_permission("tab-0", DeviceKind::camera), PermissionAnswer::deny);
  EXPECT_EQ(host.fire_permission("main", DeviceKind::camera), PermissionAnswer::fallback);

  std::vector<KeyState> presses;
  EXPECT_FALSE(host.register_shortcut("CmdOrCtrl+Nothing", [](KeyState) {}));
  ASSERT_TRUE(host.register_shortcut("CmdOrCtrl+Shift+Space", [&](KeyState s) { presses.push_back(s); }));
  EXPECT_FALSE(host.register_shortcut("CmdOrCtrl+Shift+Space", [](KeyState) {}));
  EXPECT_TRUE(host.fire_shortcut("CmdOrCtrl+Shift+Space", KeyState::pressed));
  EXPECT_EQ(presses, (std::vector<KeyState>{KeyState::pressed}));

  std::vector<std::string> clicked;
  ASSERT_TRUE(host.create_tray(TrayOptions{"main-tray", {}, "Corvane", {{"show", "Show Corvane"}, {"quit", "Quit"}},
                                           [&](const std::string& id) { clicked.push_back(id); }}));
  EXPECT_FALSE(host.create_tray(TrayOptions{"again", {}, "", {}, nullptr}));
  EXPECT_TRUE(host.set_tray_item_text("show", "Corvane anzeigen"));
  EXPECT_FALSE(host.set_tray_item_text("nope", "x"));
  EXPECT_EQ(host.tray()->items[0].text, "Corvane anzeigen");
  EXPECT_TRUE(host.click_tray_item("quit"));
  EXPECT_FALSE(host.click_tray_item("nope"));
  EXPECT_EQ(clicked, (std::vector<std::string>{"quit"}));
}

}  // namespace
}  // namespace cvn::host
