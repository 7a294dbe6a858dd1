#pragma once
// The error record of every plugin operation: a fixed code, a sentence for
// the person, and the argument or record key it is about.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace cvn::plugins {

enum class PluginErrorCode : std::uint8_t {
  bad_input, not_found, conflict, timeout, transport, protocol, auth_required, refused, busy, vault,
  unsupported, needs_review, slug_taken, destructive_auto, price_needs_site, stdio_not_publishable, unsafe_arg,
  offline, oauth, oauth_dcr_refused, try_needs_chat, not_installed
};

// The code's text; a number outside the list reads as bad_input.
std::string_view plugin_error_code_name(PluginErrorCode code);
PluginErrorCode plugin_error_code(unsigned number);

struct PluginError {
  PluginErrorCode code = PluginErrorCode::bad_input;
  std::string message;
  std::optional<std::string> field;
  friend bool operator==(const PluginError&, const PluginError&) = default;
};

PluginError plugin_error(PluginErrorCode code, std::string_view field, std::string message);

// {code, message, field (only when set)}.
boost::json::value plugin_error_json(const PluginError& e);

}  // namespace cvn::plugins
