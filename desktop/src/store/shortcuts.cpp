#include "store/shortcuts.hpp"

#include "common/json_convert.hpp"
#include "store/storage_commands.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"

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

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

bool is_secure_cloud_base(std::string_view address) {
  const std::string lowered = common::ascii_lower(common::trim_unicode(address, common::InvalidBytes::keep));
  const std::string host = common::extract_url_host(lowered);
  if (host.empty()) return false;
  if (lowered.starts_with("https://")) return true;
  return lowered.starts_with("http://") && is_loopback_host(host);
}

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
        if (is_secure_cloud_base(base->get_string())) return trim_address(base->get_string());
      }
  if (auto session = read_cloud_session(store))
    if (const auto* base = session->if_contains("baseUrl"); base && json_value_is_truthy(*base))
      if (const std::string text = json_value_to_js_string(*base); is_secure_cloud_base(text))
        return trim_address(text);
  return std::string(built_in);
}

}  // namespace cvn::store
