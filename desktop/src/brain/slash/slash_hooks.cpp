#include "brain/slash/slash_hooks.hpp"

#include <utility>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/chat/outgoing.hpp"

namespace cvn::slash {

std::shared_ptr<const SlashHooks> slash_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<SlashHooks>(brain);
}

void set_slash_hooks(brain::Brain& brain, SlashHooks hooks) {
  brain::replace_hook_slot(brain, std::move(hooks));
}

providers::ModelCallEnv program_model_call_env(std::shared_ptr<brain::Brain> brain) {
  return providers::ModelCallEnv::for_brain(
      brain, [brain](boost::json::object message) { chat::post_ui_message(*brain, std::move(message)); });
}

providers::ModelCallEnv compaction_call_env(const std::shared_ptr<brain::Brain>& brain) {
  return slash_hooks(*brain)->model_call_env(brain);
}

}  // namespace cvn::slash
