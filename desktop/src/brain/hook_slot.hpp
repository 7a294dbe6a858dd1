#pragma once
// A module's hook table kept in the brain: replaced whole by its owner,
// read as a snapshot that stays valid while a call runs.
#include <memory>
#include <mutex>

#include "brain/brain.hpp"

namespace cvn::brain {

template <class Hooks>
struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const Hooks> hooks = std::make_shared<const Hooks>();
};

template <class Hooks>
std::shared_ptr<const Hooks> read_hook_slot(Brain& brain) {
  auto& slot = brain.state<HookSlot<Hooks>>();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

template <class Hooks>
void replace_hook_slot(Brain& brain, Hooks hooks) {
  auto fresh = std::make_shared<const Hooks>(std::move(hooks));
  auto& slot = brain.state<HookSlot<Hooks>>();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(fresh);
}

}  // namespace cvn::brain
