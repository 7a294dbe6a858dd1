#include "brain/agent/agent_hooks.hpp"

#include <utility>

#include "brain/hook_slot.hpp"

namespace cvn::agent {

AgentHooks initial_hooks(std::type_identity<AgentHooks>) { return module_agent_hooks(); }

std::shared_ptr<const AgentHooks> agent_hooks(brain::Brain& brain) { return brain::read_hook_slot<AgentHooks>(brain); }

void set_agent_hooks(brain::Brain& brain, AgentHooks hooks) { brain::replace_hook_slot(brain, std::move(hooks)); }

}  // namespace cvn::agent
