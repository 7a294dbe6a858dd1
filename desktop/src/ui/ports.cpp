#include "ui/ports.hpp"

#include <boost/json/object.hpp>

namespace cvn::ui {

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

}  // namespace cvn::ui
