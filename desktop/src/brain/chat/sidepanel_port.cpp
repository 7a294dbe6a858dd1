#include "brain/chat/sidepanel_port.hpp"

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/chat/router_hooks.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace cvn::chat {

namespace {

std::shared_ptr<SidepanelPort> current_port(brain::Brain& brain) {
  auto& slot = brain.state<SidePanelSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.port;
}

}  // namespace

void SidepanelPort::add_unbind_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  unbind_hooks_.push_back(std::move(hook));
}

void SidepanelPort::bind_sidepanel_port(const std::string& port_id, const std::string& name) {
  if (name != ui::kSidepanelPortName) return;
  auto [tx, rx] = rt::make_queue<boost::json::value>();
  std::optional<rt::QueueSender<boost::json::value>> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::move(queue_);
    port_id_ = port_id;
    queue_.emplace(std::move(tx));
  }
  // Closing the earlier queue lets its loop drain what it holds and end.
  if (earlier) earlier->close();
  if (start_router_) start_router_(port_id, std::move(rx));
}

void SidepanelPort::deliver_port_message(const std::string& port_id, boost::json::value message) {
  std::lock_guard lock(mutex_);
  if (port_id_ != port_id || !queue_) return;
  queue_->push(std::move(message));  // a loop that has ended drops it
}

void SidepanelPort::unbind_sidepanel_port(const std::string& port_id) {
  std::optional<rt::QueueSender<boost::json::value>> closing;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (port_id_ != port_id) return;
    port_id_.reset();
    closing = std::move(queue_);
    queue_.reset();
    hooks = unbind_hooks_;
  }
  if (closing) closing->close();
  for (auto& h : hooks) h();
}

void SidepanelPort::post_to_sidepanel(boost::json::value message) {
  auto port = bound_port();
  if (!port) return;
  ports_->post_port_message(ui::kBrainSender, *port, std::move(message));
}

std::optional<std::string> SidepanelPort::bound_port() const {
  std::lock_guard lock(mutex_);
  return port_id_;
}

void attach_side_panel_port(const std::shared_ptr<brain::Brain>& brain, ui::PortTable& ports) {
  std::weak_ptr<brain::Brain> weak = brain;
  auto port = std::make_shared<SidepanelPort>(ports, [weak](std::string, SidepanelPort::Queue queue) {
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
