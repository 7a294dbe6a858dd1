#pragma once
// Permission manifests: the program's own (an allow and a deny permission
// for each UI command) and the desktop shell's facility catalogues, which
// share the same form. Admission never reads them; they name what a grant
// can give.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace cvn::context {

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<boost::json::value>> allowed_scope;
  std::optional<std::vector<boost::json::value>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, CommandPermission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<boost::json::value> global_scope_schema;

  const CommandPermission* find(std::string_view identifier) const;
};

using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// Sorts before every facility catalogue's key.
inline constexpr std::string_view own_manifest_key = "__app__";

// "allow-" / "deny-" followed by the name with '_' turned into '-'.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);
// Back from an identifier of either kind to the command name; nothing for
// text of another form.
std::optional<std::string> command_of_identifier(std::string_view identifier);

PermissionManifest make_own_manifest();
// The program's manifest first, then the sixteen facility catalogues.
ManifestTable make_manifest_table();

}  // namespace cvn::context
