#include "brain/chrome/orrin_browser_hooks.hpp"

#include "brain/hook_slot.hpp"

namespace cvn::chrome {

std::shared_ptr<const OrrinBrowserHooks> orrin_browser_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<OrrinBrowserHooks>(brain);
}

}  // namespace cvn::chrome
