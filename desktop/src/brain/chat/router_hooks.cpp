#include "brain/chat/router_hooks.hpp"

#include <mutex>

#include "brain/brain.hpp"

namespace cvn::chat {

namespace {

struct RouterHookSlot {
  std::mutex mutex;
  std::shared_ptr<const RouterHooks> hooks;
};

RouterHookSlot& slot(brain::Brain& brain) { return brain.state<RouterHookSlot>(); }

}  // namespace

std::shared_ptr<const RouterHooks> router_hooks(brain::Brain& brain) {
  auto& s = slot(brain);
  std::lock_guard lock(s.mutex);
  if (!s.hooks) s.hooks = std::make_shared<const RouterHooks>(module_router_hooks());
  return s.hooks;
}

void set_router_hooks(brain::Brain& brain, RouterHooks hooks) {
  auto& s = slot(brain);
  auto next = std::make_shared<const RouterHooks>(std::move(hooks));
  std::lock_guard lock(s.mutex);
  s.hooks = std::move(next);
}

void update_router_hooks(brain::Brain& brain, const std::function<void(RouterHooks&)>& change) {
  auto& s = slot(brain);
  std::lock_guard lock(s.mutex);
  RouterHooks next = s.hooks ? *s.hooks : module_router_hooks();
  change(next);
  s.hooks = std::make_shared<const RouterHooks>(std::move(next));
}

}  // namespace cvn::chat
