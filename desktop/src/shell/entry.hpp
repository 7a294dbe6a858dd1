#pragma once
// The program's entry: picks the role from the command line, and in the
// desktop role registers the scheme, the command handler and the set-up
// hook, builds the application context and runs the desktop shell.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/desktop_control.hpp"
#include "platform/host/host.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "shell/worker_modes.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

// The worker loops; each module fills its line in module_wiring.cpp.
struct WorkerMains {
  std::function<int(const StudioBridgeArgs&)> studio_bridge;
  std::function<int(const SpeechWorkerConfig&)> speech;
  std::function<int(const EmbeddingWorkerArgs&)> embedding;
};

// module_wiring.cpp: one line per module.
ui::CommandTable module_commands();
ModuleSetup module_setup();
WorkerMains module_worker_mains();
// Taking control back and the watchdog's body, for the desktop-control bar.
desk::DesktopControlHooks module_desktop_control_hooks(host::AppStates& states);

// The exit code of a worker role whose loop is not part of this build.
inline constexpr int kWorkerMissingExitCode = 1;

// Runs a worker role (or says it is not built); nothing for the desktop role.
std::optional<int> run_worker_role(const Role& role, const WorkerMains& mains);

// The window that hosts a web view: tabs and the side panel live in "main".
std::string window_of_webview(std::string_view webview);

// The UI command handler: names the command in the freeze watchdog's slot
// around the dispatch; a name outside the command list is refused.
void handle_invoke(const Dispatcher& dispatcher, host::Invocation invocation, host::InvokeResponder responder);

// The whole program: answers the process's exit code.
int run_app(const std::vector<std::string>& args);

}  // namespace cvn::shell
