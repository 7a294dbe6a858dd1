#pragma once
// The side panel's messages that start and steer longer work: long tasks
// (start, resume, dismiss) and saved workflows and workflow graphs (run,
// chat, evaluate, e-mail test, stop).
#include "brain/chat/router_hooks.hpp"

namespace cvn::chat {

// Registers the handlers and fills the long-task slots of the router.
void register_long_task_handlers(RouterHooks& hooks);

}  // namespace cvn::chat
