#pragma once
// Brain creation and the start-up sequence. The application's set-up calls
// create_brain once, after the store is open and the shell's states are
// registered; the brain is registered at once, so UI commands reach it from
// then on, and brain_startup_task brings the stored state and every
// long-lived activity up in a fixed order.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "brain/brain.hpp"
#include "brain/hooks.hpp"

namespace cvn::brain {

// Builds the brain, registers it in `states` (once per process), starts
// brain_startup_task on the runtime and returns the brain.
std::shared_ptr<Brain> create_brain(host::AppStates& states, BrainContext context,
                                    BrainHooks hooks = module_brain_hooks());

// Repair of the stored state, first-launch marker, context menus, the store
// change loop, the `started` flag, then the modules' start-up hooks, the
// workspace recovery, the persona and the refresh loop; each step runs to
// completion before the next.
boost::asio::awaitable<void> brain_startup_task(std::shared_ptr<Brain> brain);

// Long tasks that were running when the program closed become paused with
// the reason "app_restart".
void pause_long_tasks_on_restart(store::JsonStore& store);

}  // namespace cvn::brain
