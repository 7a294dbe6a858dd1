#include "context/permissions.hpp"

#include <algorithm>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "context/command_names.hpp"
#include "context/facility_operations.hpp"
#include "context/scopes.hpp"

namespace cvn::context {
namespace {

std::string hyphenated(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

CommandPermission allow_permission(std::string identifier, std::string_view command) {
  CommandPermission p;
  p.identifier = std::move(identifier);
  p.allowed_commands.emplace_back(command);
  return p;
}

CommandPermission deny_permission(std::string identifier, std::string_view command) {
  CommandPermission p;
  p.identifier = std::move(identifier);
  p.denied_commands.emplace_back(command);
  return p;
}

void insert_new(std::map<std::string, CommandPermission, std::less<>>& map, CommandPermission p) {
  auto id = p.identifier;
  auto [it, inserted] = map.emplace(std::move(id), std::move(p));
  if (!inserted) throw std::logic_error("duplicate permission identifier " + it->first);
}

PermissionManifest facility_catalogue(const Facility& facility) {
  PermissionManifest m;
  PermissionSet defaults{"default", fmt::format("Default permissions of the {} facility.", facility.name), {}};
  for (const auto& op : facility.operations) {
    auto hyphen = hyphenated(op.name);
    insert_new(m.permissions, allow_permission("allow-" + hyphen, op.name));
    insert_new(m.permissions, deny_permission("deny-" + hyphen, op.name));
  }
  if (facility.name == http_facility) {
    // The HTTP default set is ordered by scope key: begin, cancel, send,
    // read the body, cancel the body.
    std::vector<const FacilityOperation*> ops;
    for (const auto& op : facility.operations) ops.push_back(&op);
    std::sort(ops.begin(), ops.end(), [](auto* a, auto* b) { return a->scope_key < b->scope_key; });
    for (auto* op : ops) defaults.permissions.push_back("allow-" + hyphenated(op->name));
  } else {
    for (const auto& op : facility.operations)
      if (op.in_default_set) defaults.permissions.push_back("allow-" + hyphenated(op.name));
  }
  if (facility.name == url_opener_facility) {
    CommandPermission urls;
    urls.identifier = std::string(default_urls_permission);
    urls.description = "The URLs that pages may open with the system's default handler.";
    urls.allowed_scope.emplace(opener_default_url_entries());
    insert_new(m.permissions, std::move(urls));
    defaults.permissions.emplace_back(default_urls_permission);
  }
  m.default_set = std::move(defaults);
  return m;
}

}  // namespace

const CommandPermission* PermissionManifest::find(std::string_view identifier) const {
  auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

std::optional<std::string> command_of_identifier(std::string_view identifier) {
  std::string_view rest;
  if (identifier.starts_with("allow-")) rest = identifier.substr(6);
  else if (identifier.starts_with("deny-")) rest = identifier.substr(5);
  else return std::nullopt;
  std::string name(rest);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

PermissionManifest make_own_manifest() {
  PermissionManifest m;
  for (auto name : command_names) {
    insert_new(m.permissions, allow_permission(allow_identifier(name), name));
    insert_new(m.permissions, deny_permission(deny_identifier(name), name));
  }
  return m;
}

ManifestTable make_manifest_table() {
  ManifestTable table;
  table.emplace(own_manifest_key, make_own_manifest());
  PermissionManifest core;
  core.default_set = PermissionSet{"default", "Default permissions of the core facilities.", {}};
  for (const auto& f : facilities()) {
    table.emplace(f.manifest_key, facility_catalogue(f));
    if (f.manifest_key.starts_with("core:"))
      core.default_set->permissions.push_back(fmt::format("{}:default", f.manifest_key));
  }
  table.emplace(core_group_manifest_key, std::move(core));
  return table;
}

}  // namespace cvn::context
