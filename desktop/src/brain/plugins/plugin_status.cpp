#include "brain/plugins/plugin_status.hpp"

#include <atomic>
#include <limits>

#include "brain/brain.hpp"
#include "brain/tools/system_actions.hpp"

namespace cvn::plugins {
namespace {

struct PluginStatusCounter {
  std::atomic<std::uint64_t> value{0};
};

}  // namespace

boost::json::object write_revision_status(const PluginsChangedPayload& payload) {
  boost::json::object o;
  if (payload.revision) o["revision"] = *payload.revision;
  if (payload.status_gen) o["statusGen"] = *payload.status_gen;
  return o;
}

void bump_plugin_status(brain::Brain& brain) {
  auto& counter = brain.state<PluginStatusCounter>().value;
  std::uint64_t now = counter.load();
  std::uint64_t next = 0;
  do {
    next = now == std::numeric_limits<std::uint64_t>::max() ? now : now + 1;
  } while (!counter.compare_exchange_weak(now, next));
  tools::notify_plugins_changed(brain, write_revision_status({.revision = std::nullopt, .status_gen = next}));
}

std::uint64_t plugin_status_gen(brain::Brain& brain) { return brain.state<PluginStatusCounter>().value.load(); }

}  // namespace cvn::plugins
