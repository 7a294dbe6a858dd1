#include "brain/agent/agent_hooks.hpp"

#include <utility>

#include "brain/hook_slot.hpp"

namespace cvn::agent {

namespace {

// The table with the wired modules' slots filled the first time it is read.
struct WiredAgentHooks : AgentHooks {
  WiredAgentHooks() : AgentHooks(module_agent_hooks()) {}
};

}  // namespace

std::shared_ptr<const AgentHooks> agent_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<WiredAgentHooks>(brain);
}

void set_agent_hooks(brain::Brain& brain, AgentHooks hooks) {
  WiredAgentHooks wired;
  static_cast<AgentHooks&>(wired) = std::move(hooks);
  brain::replace_hook_slot(brain, std::move(wired));
}

}  // namespace cvn::agent
