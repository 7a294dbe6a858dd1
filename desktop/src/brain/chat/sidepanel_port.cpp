#include "brain/chat/sidepanel_port.hpp"

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/chat/router_hooks.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "shell/ports.hpp"

namespace cvn::chat {

namespace {

std::shared_ptr<shell::SidepanelPort> current_port(brain::Brain& brain) {
  auto& slot = brain.state<SidePanelSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.port;
}

}  // namespace

void attach_side_panel_port(const std::shared_ptr<brain::Brain>& brain, shell::PortTable& ports) {
  std::weak_ptr<brain::Brain> weak = brain;
  auto port = std::make_shared<shell::SidepanelPort>(ports, [weak](std::string, shell::SidepanelPort::Queue queue) {
    auto b = weak.lock();
    if (!b) return;
    rt::spawn(b->runtime(), run_ui_router(b, std::move(queue)), "ui router");
  });
  port->add_unbind_hook([weak] {
    auto b = weak.lock();
    if (!b) return;
    auto hooks = router_hooks(*b);
    hooks->drop_studio_page_tools(*b);
    hooks->clear_code_chat_focus(*b);
    clear_tamsel_focus(*b);
  });
  {
    auto& slot = brain->state<SidePanelSlot>();
    std::lock_guard lock(slot.mutex);
    slot.port = port;
  }
  ports.set_peer(std::move(port));
}

void deliver_to_side_panel(brain::Brain& brain, boost::json::value message) {
  if (auto port = current_port(brain)) port->post_to_sidepanel(std::move(message));
}

std::optional<std::string> side_panel_port_id(brain::Brain& brain) {
  auto port = current_port(brain);
  if (!port) return std::nullopt;
  return port->bound_port();
}

std::function<void(boost::json::value)> post_ui_message_closure(const std::shared_ptr<brain::Brain>& brain) {
  return [brain](boost::json::value message) { post_ui_message(*brain, std::move(message)); };
}

}  // namespace cvn::chat
