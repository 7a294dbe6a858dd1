#include "brain/chat/router_hooks.hpp"

#include "brain/brain.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/hook_slot.hpp"

namespace cvn::chat {

// The person's message would otherwise end without an answer.
boost::asio::awaitable<void> agent_loop_not_built(BrainPtr brain, ChatTurn) {
  constexpr std::string_view what = "The agent loop";
  common::note_not_built(what);
  post_ui_error(*brain, common::not_built_sentence(what));
  co_return;
}

RouterHooks initial_hooks(std::type_identity<RouterHooks>) { return module_router_hooks(); }

std::shared_ptr<const RouterHooks> router_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<RouterHooks>(brain);
}

void set_router_hooks(brain::Brain& brain, RouterHooks hooks) { brain::replace_hook_slot(brain, std::move(hooks)); }

void update_router_hooks(brain::Brain& brain, const std::function<void(RouterHooks&)>& change) {
  brain::update_hook_slot<RouterHooks>(brain, change);
}

}  // namespace cvn::chat
