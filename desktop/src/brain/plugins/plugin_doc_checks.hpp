#pragma once
// What every change of the plugins document passes before it is kept:
// normalising brings values into their bounds without refusing anything,
// validating refuses the first broken rule.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "brain/plugins/plugin_error.hpp"
#include "brain/plugins/plugin_records.hpp"

namespace cvn::plugins {

using PluginCheck = std::expected<void, PluginError>;

void normalize_plugins_doc(PluginsDoc& doc);
PluginCheck validate_plugins_doc(const PluginsDoc& doc);

PluginCheck check_plugin_price(const std::optional<CallPrice>& price, RunsOn runs_on);
PluginCheck check_plugin_transport(const PluginTransport& transport);
// At most `bound` entries, and no plain secret-looking value.
PluginCheck check_value_map(const ValueMap& map, std::string_view name, std::size_t bound);

// A prefix taken from an older server entry's id: the id with every
// character but ASCII letters, digits and "-" made "_", 1 to 32 bytes, no
// "__", not ending in "_", not reserved.
bool is_id_derived_prefix(std::string_view id, std::string_view prefix);

}  // namespace cvn::plugins
