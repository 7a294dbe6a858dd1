// Where other modules meet the UI message router: one line per module slot
// of RouterHooks. A module that is not built has no line, and the router
// skips its step or gives its own notice.
#include "brain/chat/page_state.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/slash/slash_handler.hpp"

namespace cvn::chat {

RouterHooks module_router_hooks() {
  RouterHooks h;
  register_page_state_handlers(h);  // conversations: init, new_chat, switch_chat, ...
  h.handle_slash_command = slash::handle_slash_command;
  return h;
}

}  // namespace cvn::chat
