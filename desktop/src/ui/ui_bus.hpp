#pragma once
// The UI event bus: every event object carries `seq` from one counter for
// the whole program; events for one web view are held until that web view
// says with `bus_subscribe` that its listeners are in place; events for all
// pages are stamped and never held.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/host/host.hpp"

namespace cvn::ui {

// Where the bus sends events. Neither call may block or call back into the
// bus, and events leave in the order of the calls.
class UiEventSink {
 public:
  virtual ~UiEventSink() = default;
  virtual void emit_to(const std::string& label, const std::string& event, boost::json::value payload) = 0;
  // To the program's own web views only (never a tab's outside page).
  virtual void emit_to_own(const std::string& event, boost::json::value payload) = 0;
};

// The program's own web views: the pages it serves itself. Tab web views
// show outside pages and never get broadcast events, which carry settings
// values and every tab's address.
bool is_own_webview(std::string_view label);

// Hands each event to the desktop shell's main thread in call order, so that
// no caller waits for the main thread while it holds the bus's lock.
class HostEventSink final : public UiEventSink {
 public:
  explicit HostEventSink(host::Host& host) : host_(&host) {}
  void emit_to(const std::string& label, const std::string& event, boost::json::value payload) override;
  void emit_to_own(const std::string& event, boost::json::value payload) override;

 private:
  host::Host* host_;
};

class UiBus {
 public:
  explicit UiBus(std::shared_ptr<UiEventSink> sink) : sink_(std::move(sink)) {}

  // Sets `seq` of an object to the next number; any other payload is left
  // as it is and uses no number.
  boost::json::value stamp_bus_seq(boost::json::value payload);

  // For one web view: emitted now when it has subscribed, else held.
  void publish_bus_event(const std::string& label, const std::string& event, boost::json::value payload);
  // For every own web view: stamped, never held.
  void broadcast_bus_event(const std::string& event, boost::json::value payload);
  // Marks the label subscribed and emits what was held for it, in order.
  void subscribe_bus_webview(const std::string& label);
  bool is_bus_subscriber(const std::string& label) const;

 private:
  struct Held {
    std::string event;
    boost::json::value payload;
  };

  std::shared_ptr<UiEventSink> sink_;
  std::atomic<std::uint64_t> seq_{1};
  mutable std::mutex mutex_;  // subscribers and pending together
  std::unordered_map<std::string, bool> subscribers_;
  std::unordered_map<std::string, std::vector<Held>> pending_;
};

}  // namespace cvn::ui
