#include "store/store_secrets.hpp"

#include <array>

#include "common/json.hpp"
#include "common/log.hpp"

namespace cvn::store {
namespace json = boost::json;
namespace {

bool needs_vault(const json::value& v) {
  if (v.is_null() || is_vault_placeholder(v)) return false;
  return !(v.is_string() && v.get_string().empty());
}

// Read-only walk over the same places as for_each_settings_secret.
template <class F>
void visit_settings_secrets(const json::object& settings, F&& f) {
  if (auto* keys = cvn::json::read_object(settings, "keys"))
    for (const auto& kv : *keys) f(kv.value());
  if (auto* custom = cvn::json::read_object(settings, "custom"))
    if (auto it = custom->find("apiKey"); it != custom->end()) f(it->value());
  if (auto it = settings.find("googleClientSecret"); it != settings.end()) f(it->value());
}

}  // namespace

const std::string& vault_placeholder() {
  static const std::string p("\0kc\0", 4);
  return p;
}

bool is_vault_placeholder(const json::value& v) {
  return v.is_string() && std::string_view(v.get_string()) == vault_placeholder();
}

bool is_sign_in_key(std::string_view key) { return key.substr(0, 8) == "mcpAuth:"; }

bool is_secret_store_key(std::string_view key) {
  // linkFlow's poll token fetches the device's tokens once the link is approved.
  static constexpr std::array<std::string_view, 6> names{"googleAuth",   "chatgptAuth",         "chatSealKey",
                                                         "cloudSession", "workflowCredentials", "linkFlow"};
  for (auto n : names)
    if (key == n) return true;
  return is_sign_in_key(key);
}

void for_each_settings_secret(json::object& settings,
                              const std::function<void(const std::string&, json::value&)>& action) {
  if (auto it = settings.find("keys"); it != settings.end() && it->value().is_object())
    for (auto& kv : it->value().get_object())
      action("settings.keys." + std::string(kv.key()), kv.value());
  if (auto it = settings.find("custom"); it != settings.end() && it->value().is_object()) {
    auto& custom = it->value().get_object();
    if (auto k = custom.find("apiKey"); k != custom.end()) action("settings.custom.apiKey", k->value());
  }
  if (auto it = settings.find("googleClientSecret"); it != settings.end())
    action("settings.googleClientSecret", it->value());
}

std::optional<std::string> vault_store_secret(const std::string& name, json::value& v, SecretVault& vault) {
  if (!needs_vault(v)) return std::nullopt;
  const std::string text = cvn::json::dump(v);
  if (vault.set(name, text)) {
    v = json::string(vault_placeholder());
    return std::nullopt;
  }
  const std::string reason = text.size() <= kVaultChunkLimit
                                 ? std::string("OS keychain unavailable")
                                 : fmt::format("secret exceeds safe keyring size ({} bytes)", text.size());
  return fmt::format("secret '{}' could not be vaulted ({}); keeping it plaintext in the local store for this session",
                     name, reason);
}

void restore_vaulted_secret(const std::string& name, json::value& v, SecretVault& vault) {
  if (!is_vault_placeholder(v)) return;
  VaultRead r = vault.get(name);
  switch (r.kind) {
    case VaultRead::Kind::found:
      if (auto parsed = cvn::json::parse(r.text))
        v = std::move(*parsed);
      else
        v = json::string(r.text);
      break;
    case VaultRead::Kind::absent:
      v = json::string();
      break;
    case VaultRead::Kind::failed:
      // Reading "" here would let the next write erase the secret for good.
      log::write("store", "secret '{}' could not be read (vault backend unavailable); keeping its placeholder",
                 name);
      break;
  }
}

void vault_area_secrets(json::object& entries, SecretVault& vault,
                        const std::function<void(const std::string&)>& on_plaintext) {
  auto one = [&](const std::string& name, json::value& v) {
    if (auto line = vault_store_secret(name, v, vault)) on_plaintext(*line);
  };
  for (auto& kv : entries)
    if (is_secret_store_key(kv.key())) one(std::string(kv.key()), kv.value());
  if (auto it = entries.find("settings"); it != entries.end() && it->value().is_object())
    for_each_settings_secret(it->value().get_object(), one);
}

void restore_area_secrets(json::object& entries, SecretVault& vault) {
  auto one = [&](const std::string& name, json::value& v) { restore_vaulted_secret(name, v, vault); };
  for (auto& kv : entries)
    if (is_secret_store_key(kv.key())) one(std::string(kv.key()), kv.value());
  if (auto it = entries.find("settings"); it != entries.end() && it->value().is_object())
    for_each_settings_secret(it->value().get_object(), one);
}

bool has_plaintext_secret(const json::object& entries) {
  for (const auto& kv : entries)
    if (is_secret_store_key(kv.key()) && needs_vault(kv.value())) return true;
  const auto* settings = cvn::json::read_object(entries, "settings");
  if (!settings) return false;
  bool hit = false;
  visit_settings_secrets(*settings, [&](const json::value& v) { hit = hit || needs_vault(v); });
  return hit;
}

}  // namespace cvn::store
