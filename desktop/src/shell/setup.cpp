#include "shell/setup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/not_built.hpp"
#include "common/text.hpp"
#include "context/app_configuration.hpp"
#include "platform/os/known_folders.hpp"
#include "shell/freeze_watchdog.hpp"
#include "shell/lifecycle.hpp"
#include "shell/process_slots.hpp"
#include "store/storage_commands.hpp"

namespace cvn::shell {
namespace fs = std::filesystem;

namespace {

// Whether the module behind a set-up step is in this build; a step that is
// not says so once in the log.
template <class Step>
bool built(const Step& step, std::string_view what) {
  if (step) return true;
  common::note_not_built(what);
  return false;
}

constexpr std::string_view kPartialSuffix = ".gguf.part";

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  for (const auto& a : args)
    if (a == wanted) return true;
  return false;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// ---------------------------------------------------------------- pieces

Result<LoopbackListener> LoopbackListener::bind_any_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    auto text = errno_text();
    ::close(fd);
    return fail(text);
  }
  return LoopbackListener(fd);
}

Result<std::uint16_t> LoopbackListener::read_local_port() {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno_text());
  port_ = ntohs(addr.sin_port);
  return port_;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string new_studio_bridge_key() {
  unsigned char bytes[16];
  common::fill_random(bytes, sizeof bytes);
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

fs::path choose_ui_folder(const std::optional<fs::path>& resource_folder, const fs::path& dev_ui_folder) {
  if (resource_folder) {
    std::error_code ec;
    auto app = *resource_folder / "app";
    if (fs::is_regular_file(app / "sidepanel.html", ec)) return app;
  }
  return dev_ui_folder;
}

bool allow_shell_navigation(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = common::ascii_lower(parsed->scheme());
  if (scheme == "pw" || scheme == "about") return true;
  if (scheme != "http" && scheme != "https") return false;
  return common::ascii_lower(parsed->encoded_host()) == "pw.localhost";
}

void delete_partial_speech_downloads(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kPartialSuffix.size() || !name.ends_with(kPartialSuffix)) continue;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) continue;  // follows links: a link to a folder stays too
    std::error_code rm_ec;
    fs::remove(entry.path(), rm_ec);
  }
}

std::string join_page_scripts(const std::vector<std::string>& scripts) {
  std::string out;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (i > 0) out += "\n;\n";
    out += scripts[i];
  }
  return out;
}

// ---------------------------------------------------------------- setup_app

Status setup_app(host::Host& host, rt::Runtime& runtime, const SetupOptions& options, const ModuleSetup& modules) {
  // 1. The UI folder.
  std::optional<fs::path> resource;
  if (auto r = host.folder(host::Folder::resource)) resource = *r;
  const fs::path ui_folder = choose_ui_folder(resource, options.dev_ui_folder);

  // 2. The data folder and the store.
  fs::path data_folder = ui_folder;
  bool data_known = false;
  if (auto d = host.folder(host::Folder::data)) {
    if (auto made = common::ensure_private_dir(*d); made) {
      data_folder = *d;
      data_known = true;
    } else {
      log::write("setup", "the data folder {} cannot be used: {}", d->string(), made.error());
    }
  }
  auto store = store::settings_store_open_and_migrate(data_folder);
  if (data_known) {
    cli_agent_data_folder_slot().fill(data_folder);
    local_model_data_folder_slot().fill(data_folder);
  }

  // 3. AppState.
  auto app = std::make_shared<ui::AppState>(ui_folder, store, std::string(context::app_version),
                                        std::make_shared<ui::HostEventSink>(host));
  host.states().manage(app);
  auto cx = std::make_shared<SetupContext>(SetupContext{host, runtime, app, data_folder, data_known});

  // Pages hear of store changes through the bus; the theme and the tray
  // follow a change of the settings first.
  std::weak_ptr<SetupContext> weak_cx = cx;
  auto on_settings = modules.on_settings_changed;
  store->set_storage_changed_hook([weak_cx, on_settings](const store::StorageChanged& event) {
    auto c = weak_cx.lock();
    if (!c) return;
    if (event.settings_changed)
      for (const auto& f : on_settings) f(*c);
    c->app->bus.broadcast_bus_event("storage-changed", store::storage_changed_payload(event));
  });
  // The hook needs the context for the program's whole life.
  host.states().manage(cx);

  // 4. States of other modules.
  for (const auto& f : modules.register_states) f(*cx);

  // 5. The brain.
  if (built(modules.start_brain, "The brain")) modules.start_brain(*cx);

  // 6. The studio bridge.
  if (built(modules.serve_studio_bridge, "The studio MCP bridge")) {
    if (auto listener = LoopbackListener::bind_any_port(); !listener) {
      log::write("studio-bridge", "could not bind a loopback port: {}", listener.error());
    } else if (auto port = listener->read_local_port(); !port) {
      log::write("studio-bridge", "no local address: {}", port.error());  // the listener closes here
    } else {
      StudioBridgeEndpoint endpoint{listener->port(), new_studio_bridge_key()};
      host.states().manage(std::make_shared<StudioBridgeEndpoint>(endpoint));
      modules.serve_studio_bridge(*cx, std::move(*listener), std::move(endpoint));
    }
  }

  // 7. The local model engine.
  if (built(modules.start_local_model_engine, "The local model engine")) modules.start_local_model_engine(*cx);

  // 8. Local speech models.
  {
    const fs::path base = data_known ? data_folder : os::temp_folder();
    const fs::path speech = base / "models" / "speech";
    delete_partial_speech_downloads(speech);
    if (built(modules.register_local_speech_models, "Local speech models"))
      modules.register_local_speech_models(*cx, speech, base / "speech-models-manifest.json");
  }

  // 9. The application handle for code that has none.
  app_handle_slot().fill(&host);

  // 10. The coding-assistant background task.
  if (built(modules.start_cli_agent_task, "The coding-assistant task")) modules.start_cli_agent_task(*cx);

  std::vector<std::string> shim;
  if (built(modules.ui_shim_script, "The page shim")) shim.push_back(modules.ui_shim_script());

  // 11. The main window.
  {
    host::WindowOptions w;
    w.label = std::string(kMainLabel);
    w.url = std::string(kMainUrl);
    w.title = std::string(context::app_product_name);
    w.inner_size = {1360, 900};
    w.min_inner_size = host::Size{900, 560};
    w.visible = !has_arg(options.args, "--autostart");
    w.init_scripts = shim;
    w.on_navigation = [](const std::string& url) { return allow_shell_navigation(url); };
    host::Host* h = &host;
    const store::JsonStore* s = store.get();
    w.on_close = [h, s] { return on_main_window_close(*h, s); };
    if (auto made = host.create_window(std::move(w)); !made) return made;
  }

  // 12. The side panel.
  {
    host::WebViewOptions v;
    v.label = std::string(kSidebarLabel);
    v.url = std::string(kSidebarUrl);
    v.init_scripts = shim;
    v.on_navigation = [](const std::string& url) { return allow_shell_navigation(url); };
    // The chat's voice input and camera; the engine decides every other kind.
    v.on_permission = [](host::DeviceKind) { return host::PermissionAnswer::allow; };
    // Both are the program's own pages: one web process serves the two.
    v.share_process_with = std::string(kMainLabel);
    if (auto made = host.add_webview(std::string(kMainLabel), std::move(v), {0, 88, 600, 760}); !made) return made;
  }

  // 13. How a tab slot's web view is made. Each web view holds a web process
  // of its own, so a slot gets its view only when a tab first occupies it.
  std::function<Status(int slot, const std::string& url)> make_tab_view;
  {
    std::vector<std::string> scripts;
    if (built(modules.tab_page_scripts, "The tab page scripts")) scripts.push_back(join_page_scripts(modules.tab_page_scripts()));
    std::vector<std::string> isolated;
    if (built(modules.tab_isolated_scripts, "The tab bridge scripts")) isolated = modules.tab_isolated_scripts();
    auto navigation = built(modules.tab_navigation, "Tab navigation") ? modules.tab_navigation : nullptr;
    auto downloads = built(modules.tab_downloads, "Tab downloads") ? modules.tab_downloads : nullptr;
    std::weak_ptr<SetupContext> weak = cx;
    make_tab_view = [weak, scripts, isolated, navigation, downloads](int slot, const std::string& url) -> Status {
      auto c = weak.lock();
      if (!c || slot < 0 || slot >= kTabSlots) return fail(fmt::format("no tab slot {}", slot));
      host::WebViewOptions v;
      v.label = fmt::format("tab-{}", slot);
      v.url = url;
      v.init_scripts = scripts;
      v.isolated_scripts = isolated;
      if (navigation) v.on_navigation = navigation(*c, slot);
      if (downloads) v.downloads = downloads(*c, slot);
      return c->host.add_webview(std::string(kMainLabel), std::move(v), {-32000, -32000, 900, 700});
    };
  }

  // 14. Tabs may now be used.
  if (built(modules.mark_tabs_ready, "Browser tabs")) modules.mark_tabs_ready(*cx, std::move(make_tab_view));

  // 15. The running light.
  if (built(modules.start_running_light, "The running light")) {
    auto handle = host.native_handle(std::string(kMainLabel));
    Status lit = handle ? modules.start_running_light(*cx, *handle) : Status(fail(handle.error()));
    if (!lit) log::write("glow", "running light unavailable: {}", lit.error());
  }

  // 16. The tray.
  {
    Status tray = modules.create_tray ? modules.create_tray(*cx) : Status(fail("no tray in this build"));
    if (tray)
      tray_available().store(true);
    else
      log::write("tray", "unavailable, close will quit: {}", tray.error());
  }

  // 17. Autostart, switched on once at the first start; a later choice of
  // the person is never overridden.
  if (built(modules.set_autostart, "Autostart") && !store->read_store_value("__autostart_asked")) {
    store->set_storage_value("__autostart_asked", true);
    if (auto on = modules.set_autostart(*cx, true); !on) log::write("autostart", "not enabled: {}", on.error());
  }

  // 18. The desktop-control window.
  if (built(modules.create_desktop_control_window, "Desktop control")) {
    if (auto made = modules.create_desktop_control_window(*cx); !made) return made;
  }

  // 19. The bring-back shortcut; a shortcut taken by another program is no failure.
  {
    host::Host* h = &host;
    (void)host.register_shortcut(std::string(kBringBackShortcut), [h](host::KeyState state) {
      if (state == host::KeyState::pressed) bring_main_window_back(*h);
    });
  }

  // 20. The freeze watchdog.
  if (options.start_watchdog) start_freeze_watchdog(host, data_folder);
  return ok();
}

}  // namespace cvn::shell
