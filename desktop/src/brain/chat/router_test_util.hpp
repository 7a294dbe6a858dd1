#pragma once
// Test helpers for the router and its output side: a brain (with recording
// brain hooks) whose side panel is bound to real shell ports over a UI bus
// that captures every `port-incoming` the page would receive.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/brain_test_util.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "common/json.hpp"
#include "support/eventually.hpp"
#include "ui/ports.hpp"
#include "ui/ui_bus.hpp"

namespace cvn::chat::test {

// What the pages received, in order.
class PageSink final : public ui::UiEventSink {
 public:
  void emit_to(const std::string& label, const std::string& event, boost::json::value payload) override {
    std::lock_guard lock(mutex_);
    if (event == "port-incoming" && payload.is_object()) {
      auto& o = payload.as_object();
      o.erase("seq");
      received_.push_back(o["message"]);
      raw_.push_back(label + " " + json::dump(payload));
    }
  }
  void emit_to_own(const std::string&, boost::json::value) override {}

  std::vector<boost::json::value> messages() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    raw_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<boost::json::value> received_;
  std::vector<std::string> raw_;
};

// Declared first so that it outlives the brain and the runtime's tasks.
struct PageSide {
  std::shared_ptr<PageSink> sink = std::make_shared<PageSink>();
  ui::UiBus bus{sink};
  ui::PortTable ports{bus};
};

struct RouterFixture : PageSide, brain::test::BrainFixture {
  // `host`: the desktop host the brain talks to (none by default).
  explicit RouterFixture(bool started = true, host::Host* host = nullptr)
      : brain::test::BrainFixture([](brain::test::Recorder& r) { return brain::test::recording_hooks(r); }, {}, host) {
    set_router_hooks(*brain, RouterHooks{});
    attach_side_panel_port(brain, ports);
    bus.subscribe_bus_webview("sidebar");
    if (started) brain->mark_started();
  }

  void connect(const std::string& port_id = "p1") { ports.register_port("sidebar", port_id, "sidepanel"); }
  void post(boost::json::value message, const std::string& port_id = "p1") {
    ports.post_port_message("sidebar", port_id, std::move(message));
  }
  void hooks(const std::function<void(RouterHooks&)>& change) { update_router_hooks(*brain, change); }

  // The page's messages of one type, as compact JSON.
  std::vector<std::string> page(std::string_view type = {}) const {
    std::vector<std::string> out;
    for (const auto& m : sink->messages()) {
      const auto* o = m.if_object();
      const auto* t = o ? o->if_contains("type") : nullptr;
      if (type.empty() || (t && t->is_string() && t->get_string() == type)) out.push_back(json::dump(m));
    }
    return out;
  }
};

using cvn::test::eventually;

}  // namespace cvn::chat::test
