#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <regex>

#include "common/json.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"
#include "shell/lifecycle.hpp"
#include "shell/shell_commands.hpp"
#include "store/json_store.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using TabViewMaker = std::function<Status(int slot, const std::string& url)>;

struct Shell {
  test::TempDir dir;
  host::HeadlessHost host;
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  SetupOptions options;
  ModuleSetup modules;

  Shell() {
    host.set_folder(host::Folder::resource, dir / "res");
    host.set_folder(host::Folder::data, dir / "data");
    options.dev_ui_folder = dir / "dist";
    options.start_watchdog = false;
  }
  Status setup() { return setup_app(host, runtime, options, modules); }
};

TEST(Setup, CreatesTheWindowsWebViewsAndStates) {
  Shell s;
  s.modules.ui_shim_script = [] { return std::string("/*shim*/"); };
  s.modules.tab_page_scripts = [] { return std::vector<std::string>{"a()", "b()", "c()"}; };
  TabViewMaker make_tab_view;
  s.modules.mark_tabs_ready = [&](SetupContext&, TabViewMaker make_view) {
    make_tab_view = std::move(make_view);
  };
  ASSERT_TRUE(s.setup());

  auto main = s.host.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Corvane");
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->options.inner_size, (host::Size{1360, 900}));
  EXPECT_EQ(main->options.min_inner_size, (host::Size{900, 560}));
  EXPECT_EQ(main->options.url, "pw://localhost/app/renderer/shell.html");
  EXPECT_EQ(main->options.init_scripts, std::vector<std::string>{"/*shim*/"});

  auto side = s.host.webview("sidebar");
  ASSERT_TRUE(side);
  EXPECT_EQ(side->window, "main");
  EXPECT_EQ(side->bounds, (host::Rect{0, 88, 600, 760}));
  EXPECT_EQ(side->options.url, "pw://localhost/app/sidepanel.html");
  EXPECT_EQ(s.host.fire_permission("sidebar", host::DeviceKind::microphone), host::PermissionAnswer::allow);
  EXPECT_EQ(s.host.fire_permission("sidebar", host::DeviceKind::camera), host::PermissionAnswer::allow);
  EXPECT_FALSE(s.host.fire_navigation("sidebar", "https://example.com/"));
  EXPECT_TRUE(s.host.fire_navigation("sidebar", "pw://localhost/app/sidepanel.html?x"));

  // Tab web views are made when a tab first needs its slot's view.
  for (int slot = 0; slot < 8; ++slot) EXPECT_FALSE(s.host.webview("tab-" + std::to_string(slot))) << slot;
  ASSERT_TRUE(make_tab_view);
  for (int slot = 0; slot < 8; ++slot) {
    ASSERT_TRUE(make_tab_view(slot, "https://example.com/" + std::to_string(slot))) << slot;
    auto tab = s.host.webview("tab-" + std::to_string(slot));
    ASSERT_TRUE(tab) << slot;
    EXPECT_EQ(tab->window, "main");
    EXPECT_EQ(tab->bounds, (host::Rect{-32000, -32000, 900, 700}));
    EXPECT_EQ(tab->url, "https://example.com/" + std::to_string(slot));  // its first page, no blank one before
    EXPECT_EQ(tab->options.init_scripts, std::vector<std::string>{"a()\n;\nb()\n;\nc()"});
  }
  EXPECT_EQ(make_tab_view(8, "about:blank"), Status(fail("no tab slot 8")));
  EXPECT_FALSE(s.host.webview("tab-8"));
  EXPECT_EQ(s.host.shortcuts(), std::vector<std::string>{"CmdOrCtrl+Shift+Space"});

  auto app = s.host.states().get<ui::AppState>();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->version, "1.5.98");
  EXPECT_EQ(app->ui_folder, s.dir / "dist");
  EXPECT_EQ(app->store->file_path(), s.dir / "data" / "corvane-os-store.json");
  EXPECT_EQ(fs::status(s.dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  // No studio bridge without its server.
  EXPECT_FALSE(s.host.states().get<StudioBridgeEndpoint>());
}

TEST(Setup, RunsTheModuleStepsInOrder) {
  Shell s;
  std::vector<std::string> order;
  auto note = [&](std::string step) { return [&order, step](SetupContext&) { order.push_back(step); }; };
  s.modules.register_states.push_back(note("states"));
  s.modules.start_brain = note("brain");
  std::optional<StudioBridgeEndpoint> served;
  int listener_fd = -1;
  s.modules.serve_studio_bridge = [&](SetupContext&, LoopbackListener l, StudioBridgeEndpoint e) {
    order.push_back("bridge");
    served = e;
    listener_fd = l.release();
  };
  s.modules.start_local_model_engine = note("llm");
  fs::path speech_folder;
  s.modules.register_local_speech_models = [&](SetupContext&, const fs::path& folder, const fs::path& manifest) {
    order.push_back("speech");
    speech_folder = folder;
    EXPECT_EQ(manifest, s.dir / "data" / "speech-models-manifest.json");
  };
  s.modules.start_cli_agent_task = note("cli");
  // No tab web view before a tab needs one; the maker makes a slot's view.
  TabViewMaker make_tab_view;
  int navigation_hooks = 0;
  s.modules.tab_navigation = [&](SetupContext&, int slot) -> host::NavigationFilter {
    ++navigation_hooks;
    EXPECT_EQ(slot, 3);
    return nullptr;
  };
  s.modules.mark_tabs_ready = [&](SetupContext&, TabViewMaker make_view) {
    if (!make_tab_view) {  // the first start, on s.host
      for (const auto& label : s.host.webview_labels()) EXPECT_FALSE(label.starts_with("tab-")) << label;
    }
    make_tab_view = std::move(make_view);
    order.push_back("tabs-ready");
  };
  s.modules.start_running_light = [&](SetupContext&, std::uint64_t) -> Status {
    order.push_back("light");
    return fail("no compositor");
  };
  s.modules.create_tray = [&](SetupContext&) -> Status {
    order.push_back("tray");
    return ok();
  };
  int autostarts = 0;
  s.modules.set_autostart = [&](SetupContext&, bool on) -> Status {
    EXPECT_TRUE(on);
    ++autostarts;
    return ok();
  };
  s.modules.create_desktop_control_window = [&](SetupContext&) -> Status {
    order.push_back("desktop-control");
    return ok();
  };
  // Also a partial download left from an earlier run.
  fs::create_directories(s.dir / "data" / "models" / "speech");
  test::write_file(s.dir / "data" / "models" / "speech" / "voice.gguf.part", "x");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(s.setup());
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[glow] running light unavailable: no compositor"), std::string::npos) << err;

  EXPECT_EQ(order, (std::vector<std::string>{"states", "brain", "bridge", "llm", "speech", "cli", "tabs-ready", "light",
                                              "tray", "desktop-control"}));
  ASSERT_TRUE(make_tab_view);
  EXPECT_FALSE(s.host.webview("tab-3"));
  ASSERT_TRUE(make_tab_view(3, "about:blank"));
  EXPECT_TRUE(s.host.webview("tab-3"));
  EXPECT_EQ(navigation_hooks, 1);
  EXPECT_FALSE(s.host.webview("tab-2"));
  ASSERT_TRUE(served);
  EXPECT_TRUE(std::regex_match(served->key, std::regex("[0-9a-f]{32}")));
  EXPECT_GT(served->port, 0);
  auto endpoint = s.host.states().get<StudioBridgeEndpoint>();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->port, served->port);
  EXPECT_GE(listener_fd, 0);
  ::close(listener_fd);
  EXPECT_EQ(speech_folder, s.dir / "data" / "models" / "speech");
  EXPECT_FALSE(fs::exists(speech_folder / "voice.gguf.part"));
  EXPECT_TRUE(tray_available().load());

  // The first start asked for autostart once and remembered it.
  EXPECT_EQ(autostarts, 1);
  auto app = s.host.states().get<ui::AppState>();
  EXPECT_EQ(json::dump(*app->store->read_store_value("__autostart_asked")), "true");
  app->store->flush_store_now();

  // A second start of the same data folder never asks again, even when the
  // person switched autostart off.
  host::HeadlessHost again;
  again.set_folder(host::Folder::data, s.dir / "data");
  ASSERT_TRUE(setup_app(again, s.runtime, s.options, s.modules));
  EXPECT_EQ(autostarts, 1);

  // With the tray, closing the main window hides it; the notice comes once.
  ASSERT_EQ(s.host.fire_close_request("main"), host::CloseAction::cancel);
  EXPECT_FALSE(s.host.window("main")->visible);
  ASSERT_EQ(s.host.fire_close_request("main"), host::CloseAction::cancel);
  auto notices = s.host.notifications();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Corvane is still running");
  // The bring-back shortcut shows it again on the key press only.
  EXPECT_TRUE(s.host.fire_shortcut("CmdOrCtrl+Shift+Space", host::KeyState::released));
  EXPECT_FALSE(s.host.window("main")->visible);
  EXPECT_TRUE(s.host.fire_shortcut("CmdOrCtrl+Shift+Space", host::KeyState::pressed));
  EXPECT_TRUE(s.host.window("main")->visible);
  tray_available().store(false);
  EXPECT_EQ(s.host.fire_close_request("main"), host::CloseAction::proceed);
}

TEST(Setup, FailsWhenAWindowCannotBeMadeAndDegradesOtherwise) {
  {
    Shell s;
    s.options.args = {"corvane_os", "--autostart"};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.setup());
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.host.window("main")->visible);
    EXPECT_NE(err.find("[tray] unavailable, close will quit: "), std::string::npos);
  }
  {
    Shell s;
    s.modules.create_desktop_control_window = [](SetupContext&) -> Status { return fail("no window for you"); };
    auto r = s.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no window for you");
  }
  {
    // A label already taken fails that slot's web view when it is made,
    // not the start.
    Shell s;
    TabViewMaker make_tab_view;
    s.modules.mark_tabs_ready = [&](SetupContext&, TabViewMaker make_view) {
      make_tab_view = std::move(make_view);
    };
    s.modules.register_states.push_back(
        [](SetupContext& cx) { ASSERT_TRUE(cx.host.create_window({.label = "tab-3", .visible = false})); });
    ASSERT_TRUE(s.setup());
    ASSERT_TRUE(make_tab_view);
    auto made = make_tab_view(3, "about:blank");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("tab-3"), std::string::npos) << made.error();
    EXPECT_TRUE(make_tab_view(2, "about:blank"));
  }
  {
    // Without a data folder the store lives in the UI folder.
    Shell s;
    host::HeadlessHost bare;
    ASSERT_TRUE(setup_app(bare, s.runtime, s.options, s.modules));
    EXPECT_EQ(bare.states().get<ui::AppState>()->store->file_path(), s.dir / "dist" / "corvane-os-store.json");
  }
}

TEST(Setup, TheMainPageReachesTheCommandsThroughTheShell) {
  Shell s;
  ASSERT_TRUE(s.setup());
  ui::CommandTable table;
  register_shell_commands(table);
  register_store_commands(table);
  Dispatcher dispatcher(std::move(table), s.host, s.runtime);
  s.host.set_invoke_handler(nullptr, [&](host::Invocation inv, host::InvokeResponder r) {
    handle_invoke(dispatcher, std::move(inv), std::move(r));
  });
  auto invoke = [&](const std::string& label, const std::string& name, bj::value args) {
    std::promise<Result<bj::value>> p;
    s.host.page_invoke(label, name, std::move(args), [&](Result<bj::value> r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  EXPECT_EQ(json::dump(*invoke("main", "app_get_version", bj::object{})), R"("1.5.98")");
  EXPECT_EQ(json::dump(*invoke("main", "app_is_remote_session", bj::object{})).size() >= 4, true);
  EXPECT_EQ(invoke("main", "no_such_command", bj::object{}).error(), "Command no_such_command not found");
  EXPECT_EQ(invoke("main", "tamsel_call", bj::object{}).error(),
            "Command tamsel_call is not available in this build.");

  // A storage write reaches the pages through the bus once they subscribe.
  ASSERT_TRUE(invoke("sidebar", "bus_subscribe", bj::object{}));
  ASSERT_TRUE(invoke("main", "storage_set", *json::parse(R"({"area":"local","items":{"probe":1}})")));
  EXPECT_EQ(json::dump(*invoke("main", "storage_get", *json::parse(R"({"area":"local","keys":"probe"})"))),
            R"({"probe":1})");
  s.host.drain();
  auto events = s.host.webview("sidebar")->events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "storage-changed");
  EXPECT_EQ(json::dump(events[0].second), R"({"area":"local","changes":{"probe":{"newValue":1}},"seq":1})");
  EXPECT_FALSE(s.host.webview("tab-0"));  // no tab yet, so no tab web view to hear it

  // A port opened by the side panel with no brain yet: posts are dropped, the answer is null.
  ASSERT_TRUE(invoke("sidebar", "port_connect", *json::parse(R"({"portId":"p","name":"sidepanel"})")));
  EXPECT_EQ(json::dump(*invoke("sidebar", "port_post", *json::parse(R"({"portId":"p","message":{"type":"chat"}})"))),
            "null");
  EXPECT_EQ(s.host.states().get<ui::AppState>()->ports.find_port_webview("p"), "sidebar");
  EXPECT_EQ(json::dump(*invoke("main", "shell_open_app_menu", bj::object{})), "null");
}

TEST(ShellNavigation, AllowsOnlyTheProgramsOwnPages) {
  const std::pair<const char*, bool> cases[] = {
      {"pw://localhost/app/renderer/shell.html", true},
      {"PW://localhost/x", true},
      {"about:blank", true},
      {"http://pw.localhost/app/sidepanel.html", true},
      {"https://PW.LOCALHOST/app/x", true},
      {"https://pw.localhost.evil.example/", false},
      {"https://evil.example/?pw.localhost", false},
      {"http://localhost/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_shell_navigation(url), allowed) << url;
}

TEST(LoopbackListener, BindsFirstAndReadsItsPortApart) {
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener) << listener.error();
  auto port = listener->read_local_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
  EXPECT_EQ(listener->port(), *port);
  // Without a socket there is no local address: set-up then says so and skips the bridge.
  ::close(listener->release());
  EXPECT_FALSE(listener->read_local_port());
}

TEST(SetupPieces, PartialDownloadsUiFolderAndScripts) {
  test::TempDir dir;
  const auto f = dir.path();
  test::write_file(f / "a.gguf.part", "x");
  test::write_file(f / ".gguf.part", "x");  // just the ending: kept
  test::write_file(f / "a.gguf", "x");
  fs::create_directories(f / "d.gguf.part");
  fs::create_directory_symlink(f / "d.gguf.part", f / "link.gguf.part");
  delete_partial_speech_downloads(f);
  EXPECT_FALSE(fs::exists(f / "a.gguf.part"));
  EXPECT_TRUE(fs::exists(f / ".gguf.part"));
  EXPECT_TRUE(fs::exists(f / "a.gguf"));
  EXPECT_TRUE(fs::is_directory(f / "d.gguf.part"));
  EXPECT_TRUE(fs::is_symlink(f / "link.gguf.part"));
  delete_partial_speech_downloads(f / "missing");

  EXPECT_EQ(choose_ui_folder(f, "/dev/dist"), "/dev/dist");
  fs::create_directories(f / "app");
  EXPECT_EQ(choose_ui_folder(f, "/dev/dist"), "/dev/dist");
  test::write_file(f / "app" / "sidepanel.html", "<p>");
  EXPECT_EQ(choose_ui_folder(f, "/dev/dist"), f / "app");
  EXPECT_EQ(choose_ui_folder(std::nullopt, "/dev/dist"), "/dev/dist");

  EXPECT_EQ(join_page_scripts({}), "");
  EXPECT_EQ(join_page_scripts({"x"}), "x");
  EXPECT_EQ(new_studio_bridge_key().size(), 32u);
  EXPECT_NE(new_studio_bridge_key(), new_studio_bridge_key());
}

TEST(StillRunningNotice, TextsByLanguage) {
  EXPECT_EQ(still_running_notice_text(0).title, "Corvane is still running");
  EXPECT_EQ(still_running_notice_text(1).title, "Corvane läuft weiter");
  EXPECT_EQ(still_running_notice_text(2).body, "تجده بجانب الساعة. أنهِه من هناك لإيقافه فعلًا.");
  EXPECT_EQ(window_of_webview("tab-3"), "main");
  EXPECT_EQ(window_of_webview("sidebar"), "main");
  EXPECT_EQ(window_of_webview("options"), "options");
}

}  // namespace
}  // namespace cvn::shell
