#pragma once
// Where secrets sit in the local area, and how they move between the area and
// the vault: on the way to the file a secret becomes the vault placeholder,
// on load the placeholder becomes the secret again.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/vault.hpp"

namespace cvn::store {

// The four characters NUL, "k", "c", NUL.
const std::string& vault_placeholder();
bool is_vault_placeholder(const boost::json::value& v);

// googleAuth, chatgptAuth, chatSealKey, cloudSession, workflowCredentials, linkFlow and
// every key that begins with "mcpAuth:" (case-sensitive).
bool is_secret_store_key(std::string_view key);
// Keys whose first eight bytes are "mcpAuth:".
bool is_sign_in_key(std::string_view key);

// Calls `action` with the entry name and the value of each secret inside the
// settings object: every entry of `keys` ("settings.keys.<k>"), then
// `custom.apiKey`, then `googleClientSecret`.
void for_each_settings_secret(boost::json::object& settings,
                              const std::function<void(const std::string& name, boost::json::value& v)>& action);

// Moves one secret of a copy about to be written into the vault. Null, the
// placeholder and "" stay. Nothing on success; the log line when the vault
// refused and the value stays in plain text.
std::optional<std::string> vault_store_secret(const std::string& name, boost::json::value& v, SecretVault& vault);

// Puts the secret back in place of a placeholder of a freshly loaded area.
// An absent entry reads as ""; a vault that cannot be read leaves the
// placeholder, so that the next write keeps the credential's reference.
void restore_vaulted_secret(const std::string& name, boost::json::value& v, SecretVault& vault);

// Applies vault_store_secret to every secret of the area copy: top-level keys
// in area order, then those inside `settings`. `on_plaintext` gets each log line.
void vault_area_secrets(boost::json::object& entries, SecretVault& vault,
                        const std::function<void(const std::string& line)>& on_plaintext);
void restore_area_secrets(boost::json::object& entries, SecretVault& vault);

// Whether a secret place holds a value that is not null, the placeholder or "".
bool has_plaintext_secret(const boost::json::object& entries);

}  // namespace cvn::store
