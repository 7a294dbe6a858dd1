#pragma once
// The brain's side of the side panel's port "sidepanel": connecting starts a
// router loop on a new queue, posts on the connected port feed it, and
// disconnecting closes it and clears what belonged to the panel's session
// (the studio page's tools, the code workspace's chat focus, the Tamsel
// focus). SidepanelPort keeps the slot (port id and queue sender) under its
// own lock; the router delivers to the page through it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "rt/channel.hpp"
#include "ui/ports.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The brain's one bound side-panel port: its id and the sending end of the
// chat router's queue. Binding a new "sidepanel" port closes the earlier
// queue (its loop ends after draining) and starts a router loop on the new
// one through `start_router`, which the chat router fills.
class SidepanelPort final : public ui::PortPeer {
 public:
  using Queue = rt::QueueReceiver<boost::json::value>;
  // Starts the chat router loop that owns the queue's receiving end.
  using RouterStarter = std::function<void(std::string port_id, Queue queue)>;

  SidepanelPort(ui::PortTable& ports, RouterStarter start_router)
      : ports_(&ports), start_router_(std::move(start_router)) {}

  // Runs after the bound port went away: pending studio requests and the
  // chat focus of the code workspace and Tamsel are the owners' to clear.
  void add_unbind_hook(std::function<void()> hook);

  void bind_sidepanel_port(const std::string& port_id, const std::string& name) override;
  void deliver_port_message(const std::string& port_id, boost::json::value message) override;
  void unbind_sidepanel_port(const std::string& port_id) override;

  // Sends to the bound side panel as the brain; dropped when none is bound.
  void post_to_sidepanel(boost::json::value message);
  std::optional<std::string> bound_port() const;

 private:
  ui::PortTable* ports_;
  RouterStarter start_router_;
  mutable std::mutex mutex_;
  std::optional<std::string> port_id_;
  std::optional<rt::QueueSender<boost::json::value>> queue_;
  std::vector<std::function<void()>> unbind_hooks_;
};


// The brain's record of the shell's side-panel endpoint.
struct SidePanelSlot {
  std::mutex mutex;
  std::shared_ptr<SidepanelPort> port;
};

// Binds the brain to the shell's ports: a "sidepanel" connection starts
// run_ui_router on the runtime with its queue. Once per brain.
void attach_side_panel_port(const std::shared_ptr<brain::Brain>& brain, ui::PortTable& ports);

// Hands the message to the connected side panel as `port-incoming`; dropped
// when none is connected.
void deliver_to_side_panel(brain::Brain& brain, boost::json::value message);
// The connected side panel's port id.
std::optional<std::string> side_panel_port_id(brain::Brain& brain);

// A callable that posts each message it is given with post_ui_message.
std::function<void(boost::json::value)> post_ui_message_closure(const std::shared_ptr<brain::Brain>& brain);

}  // namespace cvn::chat
