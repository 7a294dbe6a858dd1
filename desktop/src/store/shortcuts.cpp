#include "store/shortcuts.hpp"

#include "common/json_convert.hpp"
#include "store/storage_commands.hpp"
#include "common/text.hpp"

namespace cvn::store {
namespace json = boost::json;
namespace {

// Trimmed, then every trailing "/" removed.
std::string trim_address(std::string_view address) {
  const std::string trimmed = common::trim_unicode(address, common::InvalidBytes::keep);
  std::string_view s = trimmed;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

json::value read_local_store_value(const JsonStore& store, std::string_view key) {
  return store.read_store_value(key).value_or(json::value());
}

void write_local_store_value(JsonStore& store, std::string_view key, const json::value& value) {
  json::object patch;
  patch.emplace(key, value);
  apply_local_store_patch(store, patch);
}

void remove_local_store_keys(JsonStore& store, std::span<const std::string> keys) {
  emit_storage_changed(store, "local", store.remove_storage_keys("local", keys));
}

json::array read_conversations(const JsonStore& store) {
  auto v = read_local_store_value(store, "conversations");
  return v.is_array() ? std::move(v.get_array()) : json::array();
}

std::optional<json::object> read_cloud_session(const JsonStore& store) {
  auto v = read_local_store_value(store, "cloudSession");
  if (!v.is_object()) return std::nullopt;
  const auto* token = v.get_object().if_contains("accessToken");
  if (!token || !json_value_is_truthy(*token)) return std::nullopt;
  return std::move(v.get_object());
}

bool has_cloud_session(const JsonStore& store) { return read_cloud_session(store).has_value(); }

std::string resolve_cloud_base_url(const JsonStore& store, std::string_view built_in) {
  auto settings = read_local_store_value(store, "settings");
  if (const auto* s = settings.if_object())
    if (const auto* cloud = s->if_contains("cloud"); cloud && cloud->is_object())
      if (const auto* base = cloud->get_object().if_contains("baseUrl"); base && base->is_string()) {
        if (!common::trim_unicode(base->get_string(), common::InvalidBytes::keep).empty())
          return trim_address(base->get_string());
      }
  if (auto session = read_cloud_session(store))
    if (const auto* base = session->if_contains("baseUrl"); base && json_value_is_truthy(*base))
      return trim_address(json_value_to_js_string(*base));
  return std::string(built_in);
}

}  // namespace cvn::store
