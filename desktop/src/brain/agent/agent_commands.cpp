#include "brain/agent/agent_commands.hpp"

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "shell/command_table.hpp"

namespace cvn::agent {

namespace {

void sync_strip(brain::Brain& brain, const AgentHooks& hooks) {
  if (hooks.sync_desktop_control_window) hooks.sync_desktop_control_window(brain);
}

void take_back(brain::Brain& brain, const AgentHooks& hooks, bool stop) {
  if (hooks.take_back_desktop_control) hooks.take_back_desktop_control(brain, stop);
}

}  // namespace

Status desktop_control_action(brain::Brain& brain, std::string_view action, const std::optional<std::string>& task) {
  const auto hooks = agent_hooks(brain);
  if (action == "stop") {
    if (!task) {
      take_back(brain, *hooks, true);
    } else if (!task->starts_with("remote:")) {
      stop_agent_runs(brain, RunSelector::run(*task));
      if (hooks->forget_run_in_desktop_broker) hooks->forget_run_in_desktop_broker(brain, *task);
      sync_strip(brain, *hooks);
    } else if (hooks->desktop_control_active_task && hooks->desktop_control_active_task(brain) == *task) {
      take_back(brain, *hooks, true);
    }
    return ok();
  }
  if (action == "pause") {
    take_back(brain, *hooks, false);
    return ok();
  }
  if (action == "resume") {
    if (!task) return fail("A paused task is required.");
    if (hooks->resume_run_in_desktop_broker) hooks->resume_run_in_desktop_broker(brain, *task);
    sync_strip(brain, *hooks);
    return ok();
  }
  return fail("Unknown desktop control action.");
}

void register_agent_commands(shell::CommandTable& table) {
  table.add<"desktop_control_action">([](const shell::CommandContext& cx, std::string action,
                                         std::optional<std::string> task) -> Status {
    // The strip's label is checked before anything else is looked at.
    if (cx.webview() != kDesktopControlWindow) return fail("Trusted desktop control strip only.");
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) return fail(std::move(brain).error());
    return desktop_control_action(**brain, action, task);
  });
}

}  // namespace cvn::agent
