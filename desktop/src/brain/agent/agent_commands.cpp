#include "brain/agent/agent_commands.hpp"

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "ui/command_table.hpp"

namespace cvn::agent {

Status desktop_control_action(brain::Brain& brain, std::string_view action, const std::optional<std::string>& task) {
  const auto hooks = agent_hooks(brain);
  if (action == "stop") {
    if (!task) {
      hooks->take_back_desktop_control(brain, true);
    } else if (!task->starts_with("remote:")) {
      stop_agent_runs(brain, RunSelector::run(*task));
      hooks->forget_run_in_desktop_broker(brain, *task);
      hooks->sync_desktop_control_window(brain);
    } else if (hooks->desktop_control_active_task(brain) == *task) {
      hooks->take_back_desktop_control(brain, true);
    }
    return ok();
  }
  if (action == "pause") {
    hooks->take_back_desktop_control(brain, false);
    return ok();
  }
  if (action == "resume") {
    if (!task) return fail("A paused task is required.");
    hooks->resume_run_in_desktop_broker(brain, *task);
    hooks->sync_desktop_control_window(brain);
    return ok();
  }
  return fail("Unknown desktop control action.");
}

void register_agent_commands(ui::CommandTable& table) {
  table.add<"desktop_control_action">([](const ui::CommandContext& cx, std::string action,
                                         std::optional<std::string> task) -> Status {
    // The strip's label is checked before anything else is looked at.
    if (cx.webview() != kDesktopControlWindow) return fail("Trusted desktop control strip only.");
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) return fail(std::move(brain).error());
    return desktop_control_action(**brain, action, task);
  });
}

}  // namespace cvn::agent
