#pragma once
// UI message ports: long-lived two-way channels that a page opens, posts
// JSON messages on and closes. The brain binds itself as the peer that hears
// them (its side panel port is chat::SidepanelPort); everything the brain
// says to a page arrives there as the event `port-incoming`.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "ui/ui_bus.hpp"

namespace cvn::ui {

// The sender name of the brain; never a web view's label.
inline constexpr std::string_view kBrainSender = "background";
inline constexpr std::string_view kSidepanelPortName = "sidepanel";
inline constexpr std::string_view kPortIncomingEvent = "port-incoming";

// The brain's side of the ports. Absent until the brain exists; every call
// is skipped until then.
class PortPeer {
 public:
  virtual ~PortPeer() = default;
  virtual void bind_sidepanel_port(const std::string& port_id, const std::string& name) = 0;
  virtual void deliver_port_message(const std::string& port_id, boost::json::value message) = 0;
  virtual void unbind_sidepanel_port(const std::string& port_id) = 0;
};

struct PortEntry {
  std::string webview;  // who opened it, from the invocation
  std::string name;
};

class PortTable {
 public:
  explicit PortTable(UiBus& bus) : bus_(&bus) {}

  // The brain sets itself once it exists.
  void set_peer(std::shared_ptr<PortPeer> peer);

  void register_port(const std::string& webview, const std::string& port_id, const std::string& name);
  // Consumed whether or not it is delivered.
  void post_port_message(std::string_view sender, const std::string& port_id, boost::json::value message);
  void unregister_port(const std::string& port_id);
  std::optional<std::string> find_port_webview(const std::string& port_id) const;

 private:
  std::shared_ptr<PortPeer> peer() const;

  UiBus* bus_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PortEntry> ports_;
  mutable std::mutex peer_mutex_;
  std::shared_ptr<PortPeer> peer_;
};

}  // namespace cvn::ui
