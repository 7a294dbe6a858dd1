#include "brain/tools/governed_hooks.hpp"

#include <algorithm>
#include <array>

#include "brain/hook_slot.hpp"
#include "brain/tools/dispatcher.hpp"

namespace cvn::tools {

namespace {

// The tools that act on the desktop (pointer, keyboard, windows, clipboard,
// apps, commands): they run only under the desktop-control stage.
constexpr std::array<std::string_view, 13> kDesktopScopedTools = {
    "system_click", "system_scroll",     "system_drag",  "system_draw",   "system_move_mouse",
    "system_type",  "system_press_keys", "focus_window", "manage_window", "set_clipboard",
    "launch_app",   "run_command",       "ide_run"};

constexpr std::string_view kDesktopControlUnavailable =
    "Desktop control is unavailable: its emergency controls could not be initialized.";

}  // namespace

Task<common::ToolOutput> desktop_stage_absent(brain::Brain& brain, std::string name, boost::json::value args,
                                              boost::json::object settings) {
  if (std::ranges::find(kDesktopScopedTools, name) != kDesktopScopedTools.end())
    co_return common::ToolOutput{.text = std::string(kDesktopControlUnavailable), .blocked = true};
  auto run = dispatch_tool_call(brain, std::move(name), std::move(args), std::move(settings));
  co_return co_await std::move(run);
}

Task<common::ToolOutput> output_unwrapped(brain::Brain&, common::ToolOutput output) { co_return output; }

GovernedHooks initial_hooks(std::type_identity<GovernedHooks>) { return module_governed_hooks(); }

std::shared_ptr<const GovernedHooks> governed_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<GovernedHooks>(brain);
}

void update_governed_hooks(brain::Brain& brain, const std::function<void(GovernedHooks&)>& change) {
  brain::update_hook_slot<GovernedHooks>(brain, change);
}

}  // namespace cvn::tools
