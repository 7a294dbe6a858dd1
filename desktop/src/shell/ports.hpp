#pragma once
// UI message ports: long-lived two-way channels that a page opens, posts
// JSON messages on and closes. The side panel's port "sidepanel" is bound to
// the chat router's queue; everything the brain says to a page arrives there
// as the event `port-incoming`.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "rt/channel.hpp"
#include "shell/ui_bus.hpp"

namespace cvn::shell {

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

// The brain's one bound side-panel port: its id and the sending end of the
// chat router's queue. Binding a new "sidepanel" port closes the earlier
// queue (its loop ends after draining) and starts a router loop on the new
// one through `start_router`, which the chat router fills.
class SidepanelPort final : public PortPeer {
 public:
  using Queue = rt::QueueReceiver<boost::json::value>;
  // Starts the chat router loop that owns the queue's receiving end.
  using RouterStarter = std::function<void(std::string port_id, Queue queue)>;

  SidepanelPort(PortTable& ports, RouterStarter start_router)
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
  PortTable* ports_;
  RouterStarter start_router_;
  mutable std::mutex mutex_;
  std::optional<std::string> port_id_;
  std::optional<rt::QueueSender<boost::json::value>> queue_;
  std::vector<std::function<void()>> unbind_hooks_;
};

}  // namespace cvn::shell
