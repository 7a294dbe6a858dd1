#include "brain/agent/agent_hooks.hpp"

#include <utility>

#include "brain/hook_slot.hpp"

namespace cvn::agent {

boost::asio::awaitable<ToolCallResult> unknown_tool_result(brain::Brain&, providers::ToolCall call,
                                                           boost::json::value) {
  common::note_not_built("The tool dispatcher");
  ToolCallResult result{call.id, call.name, "Unknown tool: " + call.name, std::nullopt};
  co_return result;
}

AgentHooks initial_hooks(std::type_identity<AgentHooks>) { return module_agent_hooks(); }

std::shared_ptr<const AgentHooks> agent_hooks(brain::Brain& brain) { return brain::read_hook_slot<AgentHooks>(brain); }

void set_agent_hooks(brain::Brain& brain, AgentHooks hooks) { brain::replace_hook_slot(brain, std::move(hooks)); }

}  // namespace cvn::agent
