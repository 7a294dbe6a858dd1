#pragma once
// A module's hook table kept in the brain: replaced whole by its owner,
// read as a snapshot that stays valid while a call runs. Until replaced it
// holds the table's initial value: the one an `initial_hooks` overload in
// the table's namespace gives (the modules built into this program), else
// the table's own defaults, whose empty slots say that they are not built.
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "brain/brain.hpp"

namespace cvn::brain {

template <class Hooks>
Hooks initial_hooks(std::type_identity<Hooks>) {
  return Hooks{};
}

template <class Hooks>
struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const Hooks> hooks;
};

namespace detail {
template <class Hooks>
const std::shared_ptr<const Hooks>& filled_hook_slot(HookSlot<Hooks>& slot) {
  if (!slot.hooks) slot.hooks = std::make_shared<const Hooks>(initial_hooks(std::type_identity<Hooks>{}));
  return slot.hooks;
}
}  // namespace detail

template <class Hooks>
std::shared_ptr<const Hooks> read_hook_slot(Brain& brain) {
  auto& slot = brain.state<HookSlot<Hooks>>();
  std::lock_guard lock(slot.mutex);
  return detail::filled_hook_slot(slot);
}

template <class Hooks>
void replace_hook_slot(Brain& brain, Hooks hooks) {
  auto fresh = std::make_shared<const Hooks>(std::move(hooks));
  auto& slot = brain.state<HookSlot<Hooks>>();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(fresh);
}

// Changes one part of the table (a module wiring itself in after start).
template <class Hooks>
void update_hook_slot(Brain& brain, const std::function<void(Hooks&)>& change) {
  auto& slot = brain.state<HookSlot<Hooks>>();
  std::lock_guard lock(slot.mutex);
  Hooks next = *detail::filled_hook_slot(slot);
  change(next);
  slot.hooks = std::make_shared<const Hooks>(std::move(next));
}

}  // namespace cvn::brain
