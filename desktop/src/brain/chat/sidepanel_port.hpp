#pragma once
// The brain's side of the side panel's port "sidepanel": connecting starts a
// router loop on a new queue, posts on the connected port feed it, and
// disconnecting closes it and clears what belonged to the panel's session
// (the studio page's tools, the code workspace's chat focus, the Tamsel
// focus). The shell's SidepanelPort keeps the slot (port id and queue sender)
// under its own lock; the router delivers to the page through it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace cvn::shell {
class PortTable;
class SidepanelPort;
}  // namespace cvn::shell

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The brain's record of the shell's side-panel endpoint.
struct SidePanelSlot {
  std::mutex mutex;
  std::shared_ptr<shell::SidepanelPort> port;
};

// Binds the brain to the shell's ports: a "sidepanel" connection starts
// run_ui_router on the runtime with its queue. Once per brain.
void attach_side_panel_port(const std::shared_ptr<brain::Brain>& brain, shell::PortTable& ports);

// Hands the message to the connected side panel as `port-incoming`; dropped
// when none is connected.
void deliver_to_side_panel(brain::Brain& brain, boost::json::value message);
// The connected side panel's port id.
std::optional<std::string> side_panel_port_id(brain::Brain& brain);

// A callable that posts each message it is given with post_ui_message.
std::function<void(boost::json::value)> post_ui_message_closure(const std::shared_ptr<brain::Brain>& brain);

}  // namespace cvn::chat
