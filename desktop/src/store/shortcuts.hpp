#pragma once
// The store shortcuts every module calls, so that all read and write alike
// and every write through them raises the same "storage-changed" event.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/json_store.hpp"

namespace cvn::store {

// The cloud service's address when neither the settings nor the session name one.
inline constexpr std::string_view kBuiltInCloudBaseUrl = "https://cloud.corvane.app";

// A copy of the local value; null when absent (use read_store_value to tell
// absent and null apart).
boost::json::value read_local_store_value(const JsonStore& store, std::string_view key);
// Writes one local key and announces it when it changed.
void write_local_store_value(JsonStore& store, std::string_view key, const boost::json::value& value);
// Removes local keys and announces those that existed (nothing when none did).
void remove_local_store_keys(JsonStore& store, std::span<const std::string> keys);
// The `conversations` array; empty when absent or not an array.
boost::json::array read_conversations(const JsonStore& store);
// The stored `cloudSession` while its `accessToken` is truthy.
std::optional<boost::json::object> read_cloud_session(const JsonStore& store);
bool has_cloud_session(const JsonStore& store);
// settings.cloud.baseUrl, else the session's `baseUrl`, else the built-in
// address; trimmed and without trailing "/". Tokens go to this address, so a
// value that is neither https nor http to a loopback host counts as absent.
// https, or http to this computer's own loopback address.
bool is_secure_cloud_base(std::string_view address);
std::string resolve_cloud_base_url(const JsonStore& store, std::string_view built_in = kBuiltInCloudBaseUrl);

}  // namespace cvn::store
