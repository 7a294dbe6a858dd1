#pragma once
// The "plugins-changed" event: its payload, and the brain's plugin status
// counter that pages watch through it.
#include <cstdint>
#include <optional>

#include <boost/json/object.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::plugins {

struct PluginsChangedPayload {
  std::optional<std::uint64_t> revision;    // the plugins document's new revision
  std::optional<std::uint64_t> status_gen;  // the status counter's new value
};

// {revision, statusGen}, each only when it carries a value.
boost::json::object write_revision_status(const PluginsChangedPayload& payload);

// Raises the status counter (staying at its maximum) and announces it.
void bump_plugin_status(brain::Brain& brain);
std::uint64_t plugin_status_gen(brain::Brain& brain);

}  // namespace cvn::plugins
