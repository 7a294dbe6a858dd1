#pragma once
// The desktop shell's facilities as pages see them: every operation each
// facility defines, which of them pages are granted and with which grant.
// A page calls an operation under the key "<facility>:<operation>", which
// never equals a UI command name (those hold no ':').
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cvn::context {

enum class FacilityGrant : std::uint8_t {
  None,             // not granted to any page
  Common,           // "main", "options", "sidebar"
  ShellOnly,        // "main" alone
  ShellThenCommon,  // "main", then the common grant
  Fetch,            // the three web views, with a scope key
};

struct FacilityOperation {
  std::string_view name;
  FacilityGrant grant = FacilityGrant::None;
  bool in_default_set = false;
  // Fetch grants only: the key of the operation's scope rule, which is also
  // its position in the facility's default set.
  std::uint64_t scope_key = 0;
};

struct Facility {
  std::string_view name;          // prefix of the operation keys
  std::string_view manifest_key;  // key of its permission catalogue
  std::span<const FacilityOperation> operations;  // in byte order of names
};

// The facilities that have a permission catalogue, in the order of their
// operation keys. Single-instance has no operations for pages.
std::span<const Facility> facilities();

// The core group's catalogue bundles the default sets of these.
inline constexpr std::string_view core_group_manifest_key = "core";

// Granted to every page without an entry: the shell's internal operation
// that hands a page the data of a channel.
inline constexpr std::string_view channel_data_operation = "channel:fetch_data";

inline constexpr std::string_view http_facility = "http";
inline constexpr std::string_view url_opener_facility = "opener";
// The operations that consult scope rules.
inline constexpr std::string_view http_fetch_operation = "http:fetch";
inline constexpr std::string_view open_url_operation = "opener:open_url";
// The URL opener's one permission that carries only a scope.
inline constexpr std::string_view default_urls_permission = "allow-default-urls";

std::string facility_key(std::string_view facility, std::string_view operation);

}  // namespace cvn::context
