#pragma once
// The application's set-up, run once on the main thread before the event
// loop: folders, the settings store, the application-wide states, the brain,
// the studio bridge, the windows and web views, tray, shortcut and freeze
// watchdog. Steps of modules that are not built are left empty in the
// module wiring and skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/host/host.hpp"
#include "ui/app_state.hpp"

namespace cvn::rt {
class Runtime;
}

namespace cvn::shell {

inline constexpr std::string_view kSidebarLabel = "sidebar";
inline constexpr std::string_view kMainUrl = "pw://localhost/app/renderer/shell.html";
inline constexpr std::string_view kSidebarUrl = "pw://localhost/app/sidepanel.html";
inline constexpr int kTabSlots = 8;

// What module steps receive.
struct SetupContext {
  host::Host& host;
  rt::Runtime& runtime;
  std::shared_ptr<ui::AppState> app;
  std::filesystem::path data_folder;
  // False when the shell could not name a per-user data folder (the store
  // then lives in the UI folder).
  bool data_folder_known = true;
};

// A TCP listener bound on 127.0.0.1; the owner of the descriptor closes it.
class LoopbackListener {
 public:
  // Bound and listening; the port is read afterwards with read_local_port.
  static Result<LoopbackListener> bind_any_port();
  // The port the system picked (also kept for port()).
  Result<std::uint16_t> read_local_port();
  LoopbackListener(LoopbackListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  ~LoopbackListener();
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  explicit LoopbackListener(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Where outside coding assistants reach the studio bridge (`--studio-mcp`
// with this port and key); made anew at every start.
struct StudioBridgeEndpoint {
  std::uint16_t port = 0;
  std::string key;  // 32 lowercase hexadecimal digits
};
std::string new_studio_bridge_key();

// The steps that belong to other modules; each one fills its line in
// module_wiring.cpp when it lands.
struct ModuleSetup {
  // Registers LiveAvatarSessions, McpManager, StudioMedia, StudioPipelineJobs.
  std::vector<std::function<void(SetupContext&)>> register_states;
  // Builds the brain, registers it and starts its loading task.
  std::function<void(SetupContext&)> start_brain;
  std::function<void(SetupContext&, LoopbackListener, StudioBridgeEndpoint)> serve_studio_bridge;
  std::function<void(SetupContext&)> start_local_model_engine;
  std::function<void(SetupContext&, const std::filesystem::path& speech_folder,
                     const std::filesystem::path& manifest)>
      register_local_speech_models;
  std::function<void(SetupContext&)> start_cli_agent_task;
  // The UI shim of the trusted pages.
  std::function<std::string()> ui_shim_script;
  // The tab pages' scripts in order (content shim, page script, page hooks).
  std::function<std::vector<std::string>()> tab_page_scripts;
  // Scripts of the tab pages that run in the program's own script world,
  // out of the page's reach (the page bridge and observer).
  std::function<std::vector<std::string>()> tab_isolated_scripts;
  std::function<host::NavigationFilter(SetupContext&, int slot)> tab_navigation;
  std::function<host::DownloadHooks(SetupContext&, int slot)> tab_downloads;
  // Tabs may be used from now on; make_view makes a slot's web view at an
  // address when a tab first occupies the slot.
  std::function<void(SetupContext&, std::function<Status(int slot, const std::string& url)> make_view)>
      mark_tabs_ready;
  // After a change of the stored `settings` in area "local", before pages
  // hear of it: the theme and the tray menu follow the settings.
  std::vector<std::function<void(SetupContext&)>> on_settings_changed;
  std::function<Status(SetupContext&, std::uint64_t main_window)> start_running_light;
  std::function<Status(SetupContext&)> create_tray;
  std::function<Status(SetupContext&, bool on)> set_autostart;
  std::function<Status(SetupContext&)> create_desktop_control_window;
};

struct SetupOptions {
  std::vector<std::string> args;  // the command line, for --autostart
  // The development layout's UI folder, used when the resource folder has no
  // `app/sidepanel.html`.
  std::filesystem::path dev_ui_folder;
  bool start_watchdog = true;
};

// `<resource>/app` when it holds sidepanel.html, else the development folder.
std::filesystem::path choose_ui_folder(const std::optional<std::filesystem::path>& resource_folder,
                                       const std::filesystem::path& dev_ui_folder);

// Navigations of the main window and the side panel: the program's own
// pages (`pw`, `about`, http(s)://pw.localhost) only.
bool allow_shell_navigation(std::string_view url);

// Removes left-over partial downloads (files named "*.gguf.part", longer
// than the ending alone) directly in the folder; errors are ignored.
void delete_partial_speech_downloads(const std::filesystem::path& folder);

// The tab pages' scripts joined with a line holding only ";".
std::string join_page_scripts(const std::vector<std::string>& scripts);

// Runs the steps in order; fails only when a window or web view cannot be
// created. What degrades writes one line and set-up goes on.
Status setup_app(host::Host& host, rt::Runtime& runtime, const SetupOptions& options, const ModuleSetup& modules);

}  // namespace cvn::shell
