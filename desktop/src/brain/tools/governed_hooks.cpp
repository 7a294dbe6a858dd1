#include "brain/tools/governed_hooks.hpp"

#include "brain/hook_slot.hpp"
#include "brain/tools/desktop_permission.hpp"
#include "brain/tools/dispatcher.hpp"

namespace cvn::tools {

Task<common::ToolOutput> desktop_stage_absent(brain::Brain& brain, std::string name, boost::json::value args,
                                              boost::json::object settings) {
  if (desktop_scope_of_tool(name))
    co_return common::ToolOutput{.text = std::string(kControlsUnavailable), .blocked = true};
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
