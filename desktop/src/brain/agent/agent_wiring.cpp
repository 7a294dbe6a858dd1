// Where other modules meet the agent module: one line per module slot of
// AgentHooks. A module that is not built has no line, and its slots give
// their neutral answers.
#include "brain/agent/agent_hooks.hpp"

namespace cvn::agent {

AgentHooks module_agent_hooks() {
  AgentHooks h;
  return h;
}

}  // namespace cvn::agent
