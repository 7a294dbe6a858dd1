#include "ui/ui_bus.hpp"

#include <array>

namespace cvn::ui {

bool is_own_webview(std::string_view label) {
  static constexpr std::array<std::string_view, 4> own{"main", "sidebar", "options", "desktop-control"};
  for (auto l : own)
    if (l == label) return true;
  return false;
}

void HostEventSink::emit_to(const std::string& label, const std::string& event, boost::json::value payload) {
  auto* host = host_;
  host->post_to_main([host, label, event, payload = std::move(payload)] {
    (void)host->emit_to(label, event, payload);  // a page that is gone misses it
  });
}

void HostEventSink::emit_to_own(const std::string& event, boost::json::value payload) {
  auto* host = host_;
  host->post_to_main([host, event, payload = std::move(payload)] {
    for (const auto& label : host->webview_labels())
      if (is_own_webview(label)) (void)host->emit_to(label, event, payload);
  });
}

boost::json::value UiBus::stamp_bus_seq(boost::json::value payload) {
  if (auto* o = payload.if_object()) (*o)["seq"] = seq_.fetch_add(1, std::memory_order_relaxed);
  return payload;
}

void UiBus::publish_bus_event(const std::string& label, const std::string& event, boost::json::value payload) {
  payload = stamp_bus_seq(std::move(payload));
  std::lock_guard lock(mutex_);
  if (auto it = subscribers_.find(label); it != subscribers_.end() && it->second) {
    sink_->emit_to(label, event, std::move(payload));
    return;
  }
  pending_[label].push_back({event, std::move(payload)});
}

void UiBus::broadcast_bus_event(const std::string& event, boost::json::value payload) {
  sink_->emit_to_own(event, stamp_bus_seq(std::move(payload)));
}

void UiBus::subscribe_bus_webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  subscribers_[label] = true;
  auto it = pending_.find(label);
  if (it == pending_.end()) return;
  auto held = std::move(it->second);
  pending_.erase(it);
  for (auto& h : held) sink_->emit_to(label, h.event, std::move(h.payload));
}

bool UiBus::is_bus_subscriber(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(label);
  return it != subscribers_.end() && it->second;
}

}  // namespace cvn::ui
