#include "shell/ports.hpp"

#include <boost/json/object.hpp>

namespace cvn::shell {

void PortTable::set_peer(std::shared_ptr<PortPeer> peer) {
  std::lock_guard lock(peer_mutex_);
  peer_ = std::move(peer);
}

std::shared_ptr<PortPeer> PortTable::peer() const {
  std::lock_guard lock(peer_mutex_);
  return peer_;
}

void PortTable::register_port(const std::string& webview, const std::string& port_id, const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    ports_.insert_or_assign(port_id, PortEntry{webview, name});
  }
  if (auto p = peer()) p->bind_sidepanel_port(port_id, name);
}

void PortTable::post_port_message(std::string_view sender, const std::string& port_id, boost::json::value message) {
  if (sender == kBrainSender) {
    std::optional<std::string> label = find_port_webview(port_id);
    if (!label) return;
    boost::json::object payload;
    payload["portId"] = port_id;
    payload["message"] = std::move(message);
    bus_->publish_bus_event(*label, std::string(kPortIncomingEvent), std::move(payload));
    return;
  }
  bool known;
  {
    std::lock_guard lock(mutex_);
    known = ports_.contains(port_id);
  }
  if (!known) return;
  if (auto p = peer()) p->deliver_port_message(port_id, std::move(message));
}

void PortTable::unregister_port(const std::string& port_id) {
  bool removed;
  {
    std::lock_guard lock(mutex_);
    removed = ports_.erase(port_id) > 0;
  }
  if (!removed) return;
  if (auto p = peer()) p->unbind_sidepanel_port(port_id);
}

std::optional<std::string> PortTable::find_port_webview(const std::string& port_id) const {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port_id);
  if (it == ports_.end()) return std::nullopt;
  return it->second.webview;
}

void SidepanelPort::add_unbind_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  unbind_hooks_.push_back(std::move(hook));
}

void SidepanelPort::bind_sidepanel_port(const std::string& port_id, const std::string& name) {
  if (name != kSidepanelPortName) return;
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
  ports_->post_port_message(kBrainSender, *port, std::move(message));
}

std::optional<std::string> SidepanelPort::bound_port() const {
  std::lock_guard lock(mutex_);
  return port_id_;
}

}  // namespace cvn::shell
