#include "os_tools/pointer_settings.hpp"

#include <atomic>

#include "platform/host/host.hpp"

namespace cvn::os_tools {
namespace {

std::atomic<host::Host*> g_host{nullptr};

}  // namespace

void use_host_pointer_settings(host::Host* host) { g_host.store(host); }

PointerSystemValues pointer_system_values() {
  PointerSystemValues v;
  host::Host* host = g_host.load();
  if (!host) return v;
  auto s = host->pointer_settings();
  if (!s) return v;
  if (s->double_click_ms > 0) v.double_click_ms = s->double_click_ms;
  if (s->double_click_distance >= 0) v.double_click_distance = s->double_click_distance;
  if (s->drag_threshold > 0) v.drag_threshold = s->drag_threshold;
  return v;
}

int system_drag_distance() { return pointer_system_values().drag_threshold; }

}  // namespace cvn::os_tools
