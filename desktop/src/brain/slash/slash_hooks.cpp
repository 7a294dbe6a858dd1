#include "brain/slash/slash_hooks.hpp"

#include <mutex>
#include <utility>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"

namespace cvn::slash {

namespace {

struct SlashHookSlot {
  std::mutex mutex;
  std::shared_ptr<const SlashHooks> hooks = std::make_shared<const SlashHooks>();
};

}  // namespace

std::shared_ptr<const SlashHooks> slash_hooks(brain::Brain& brain) {
  auto& slot = brain.state<SlashHookSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

void set_slash_hooks(brain::Brain& brain, SlashHooks hooks) {
  auto& slot = brain.state<SlashHookSlot>();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::make_shared<const SlashHooks>(std::move(hooks));
}

providers::ModelCallEnv compaction_call_env(const std::shared_ptr<brain::Brain>& brain) {
  const auto hooks = slash_hooks(*brain);
  if (hooks->model_call_env) return hooks->model_call_env(brain);
  return providers::ModelCallEnv::for_brain(
      brain, [brain](boost::json::object message) { chat::post_ui_message(*brain, std::move(message)); });
}

}  // namespace cvn::slash
