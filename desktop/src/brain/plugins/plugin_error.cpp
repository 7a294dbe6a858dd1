#include "brain/plugins/plugin_error.hpp"

#include <array>

#include <boost/json/object.hpp>

namespace cvn::plugins {
namespace {
constexpr std::array<std::string_view, 22> code_names{
    "bad_input", "not_found",   "conflict",     "timeout",          "transport",        "protocol",
    "auth_required", "refused", "busy",         "vault",            "unsupported",      "needs_review",
    "slug_taken", "destructive_auto", "price_needs_site", "stdio_not_publishable", "unsafe_arg", "offline",
    "oauth",     "oauth_dcr_refused", "try_needs_chat", "not_installed"};
}  // namespace

std::string_view plugin_error_code_name(PluginErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < code_names.size() ? code_names[i] : code_names[0];
}

PluginErrorCode plugin_error_code(unsigned number) {
  return number < code_names.size() ? static_cast<PluginErrorCode>(number) : PluginErrorCode::bad_input;
}

PluginError plugin_error(PluginErrorCode code, std::string_view field, std::string message) {
  return PluginError{code, std::move(message), std::string(field)};
}

boost::json::value plugin_error_json(const PluginError& e) {
  boost::json::object o;
  o["code"] = plugin_error_code_name(e.code);
  o["message"] = e.message;
  if (e.field) o["field"] = *e.field;
  return o;
}

}  // namespace cvn::plugins
