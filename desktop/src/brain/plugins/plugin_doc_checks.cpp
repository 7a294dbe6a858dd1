#include "brain/plugins/plugin_doc_checks.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brain/plugins/secret_values.hpp"
#include "brain/plugins/tool_names.hpp"
#include "common/text.hpp"

namespace cvn::plugins {
namespace {

constexpr std::size_t max_bindings = 100;
constexpr std::size_t max_custom_items = 200;
constexpr std::size_t max_chat_states = 256;
constexpr std::uint32_t min_call_timeout = 5000;
constexpr std::uint32_t max_call_timeout = 120000;

std::unexpected<PluginError> refuse(PluginErrorCode code, std::string_view field, std::string message) {
  return std::unexpected(plugin_error(code, field, std::move(message)));
}

bool is_blank(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::keep).empty(); }

bool is_site_connector_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void cut_chars(std::string& s, std::size_t n) { truncate_chars_in_place(s, n); }

}  // namespace

void normalize_plugins_doc(PluginsDoc& doc) {
  for (auto& b : doc.bindings) {
    b.call_timeout_ms = std::clamp(b.call_timeout_ms, min_call_timeout, max_call_timeout);
    cut_chars(b.display_name, 60);
    if (b.site_connector_id && !is_site_connector_id(*b.site_connector_id)) b.site_connector_id.reset();
  }
  for (auto& item : doc.custom_items) {
    cut_chars(item.name, 60);
    cut_chars(item.publisher, 60);
    cut_chars(item.summary.en, 200);
    if (item.summary.de) cut_chars(*item.summary.de, 200);
    if (item.summary.ar) cut_chars(*item.summary.ar, 200);
    for (auto* list : {&item.keywords.en, &item.keywords.de, &item.keywords.ar})
      if (list->size() > 12) list->resize(12);
    if (item.call_timeout_ms)
      item.call_timeout_ms = std::clamp(*item.call_timeout_ms, min_call_timeout, max_call_timeout);
  }
  std::set<std::string> ids;
  for (const auto& b : doc.bindings) ids.insert(b.id);
  for (auto it = doc.chat.begin(); it != doc.chat.end();) {
    std::erase_if(it->second.on, [&](const std::string& id) { return !ids.contains(id); });
    std::erase_if(it->second.off, [&](const std::string& id) { return !ids.contains(id); });
    if (it->second.on.empty() && it->second.off.empty())
      it = doc.chat.erase(it);
    else
      ++it;
  }
  if (doc.chat.size() > max_chat_states) {
    std::vector<std::pair<std::int64_t, std::string>> by_age;
    for (const auto& [conv, state] : doc.chat) by_age.emplace_back(state.updated_at, conv);
    std::ranges::sort(by_age);
    for (std::size_t i = 0; i + max_chat_states < by_age.size(); ++i) doc.chat.erase(by_age[i].second);
  }
}

PluginCheck check_plugin_price(const std::optional<CallPrice>& price, RunsOn runs_on) {
  if (!price) return {};
  if (runs_on != RunsOn::site)
    return refuse(PluginErrorCode::price_needs_site, "price", "Only a plugin that runs on the site can have a price.");
  if (price->credits < 1 || price->credits > 1000)
    return refuse(PluginErrorCode::bad_input, "price", "A price is 1 to 1000 credits.");
  return {};
}

PluginCheck check_value_map(const ValueMap& map, std::string_view name, std::size_t bound) {
  if (map.size() > bound)
    return refuse(PluginErrorCode::bad_input, name, fmt::format("At most {} {} entries.", bound, name));
  for (const auto& [key, value] : map)
    if (value.kind == ValueRef::Kind::literal && !value.text.empty() && is_secret_like_name(key))
      return refuse(PluginErrorCode::vault, key,
                    fmt::format("\"{}\" looks like a secret, so it is kept in the keychain, not in a file.", key));
  return {};
}

PluginCheck check_plugin_transport(const PluginTransport& transport) {
  if (const auto* http = std::get_if<HttpTransport>(&transport.value)) {
    if (is_blank(http->url)) return refuse(PluginErrorCode::bad_input, "url", "The address is empty.");
    return check_value_map(http->headers, "headers", 32);
  }
  if (const auto* stdio = std::get_if<StdioTransport>(&transport.value)) {
    const auto& launch = stdio->launch;
    if (is_blank(launch.program)) return refuse(PluginErrorCode::bad_input, "program", "The command is empty.");
    if (launch.args.size() > 64) return refuse(PluginErrorCode::bad_input, "args", "At most 64 arguments.");
    for (const auto& arg : launch.args)
      if (arg.size() > 1024)
        return refuse(PluginErrorCode::bad_input, "args", "An argument is longer than 1024 bytes.");
    if (const auto secrets = find_argument_secrets(launch.args); !secrets.empty())
      return refuse(PluginErrorCode::vault, "args",
                    fmt::format("Argument {} looks like a secret, so it is kept in the keychain, not in a file.",
                                secrets.front().argument + 1));
    return check_value_map(launch.env, "env", 64);
  }
  return {};
}

bool is_id_derived_prefix(std::string_view id, std::string_view prefix) {
  if (prefix.empty() || prefix.size() > 32 || prefix.size() != id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (prefix[i] != (keep ? c : '_')) return false;
  }
  if (prefix.find("__") != std::string_view::npos || prefix.back() == '_') return false;
  const std::string lower = common::ascii_lower(prefix);
  return std::ranges::find(reserved_plugin_prefixes, lower) == reserved_plugin_prefixes.end();
}

PluginCheck validate_plugins_doc(const PluginsDoc& doc) {
  if (doc.bindings.size() > max_bindings)
    return refuse(PluginErrorCode::bad_input, "bindings", "At most 100 plugins can be connected.");
  if (doc.custom_items.size() > max_custom_items)
    return refuse(PluginErrorCode::bad_input, "customItems", "At most 200 custom plugins.");
  if (doc.chat.size() > max_chat_states) return refuse(PluginErrorCode::bad_input, "chat", "Too many chat states.");
  std::set<std::string_view> ids;
  std::set<std::string_view> prefixes;
  for (const auto& b : doc.bindings) {
    if (is_blank(b.id) || b.id.size() > 128)
      return refuse(PluginErrorCode::bad_input, "id", "A plugin id is 1 to 128 bytes.");
    if (!ids.insert(b.id).second)
      return refuse(PluginErrorCode::conflict, "id", fmt::format("Two plugins share the id \"{}\".", b.id));
    if (!is_valid_plugin_prefix(b.prefix) && !is_id_derived_prefix(b.id, b.prefix))
      return refuse(PluginErrorCode::bad_input, "slug", fmt::format("\"{}\" is not a usable plugin name.", b.prefix));
    if (!prefixes.insert(b.prefix).second)
      return refuse(PluginErrorCode::slug_taken, "slug", fmt::format("Another plugin already uses \"{}\".", b.prefix));
    if (b.granted_agent_ids.size() > 256)
      return refuse(PluginErrorCode::bad_input, "grantedAgentIds", "At most 256 employees per plugin.");
    if (b.tool_rules.size() > 512) return refuse(PluginErrorCode::bad_input, "toolRules", "Too many tool rules.");
    if (auto st = check_plugin_price(b.price, b.runs_on); !st) return st;
    if (auto st = check_plugin_transport(b.transport); !st) return st;
  }
  std::set<std::string_view> item_ids;
  for (const auto& item : doc.custom_items) {
    if (is_blank(item.id) || !item_ids.insert(item.id).second)
      return refuse(PluginErrorCode::conflict, "id",
                    fmt::format("Custom plugin id \"{}\" is empty or used twice.", item.id));
    if (!is_valid_plugin_prefix(item.slug))
      return refuse(PluginErrorCode::bad_input, "slug", fmt::format("\"{}\" is not a usable plugin name.", item.slug));
    if (auto st = check_plugin_price(item.price, item.runs_on); !st) return st;
    if (auto st = check_plugin_transport(item.transport); !st) return st;
  }
  return {};
}

}  // namespace cvn::plugins
