#include "context/authority.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "context/command_names.hpp"
#include "context/facility_operations.hpp"

namespace cvn::context {
namespace {

// Own commands whose grants differ from the common one.
constexpr std::array<std::string_view, 3> ungranted_commands{"context_menus_sync", "tabs_capture_active",
                                                             "tabs_send_message"};
constexpr std::array<std::string_view, 2> desktop_control_commands{"desktop_control_action",
                                                                   "desktop_control_status"};
constexpr std::string_view sidebar_only_command = "orrin_private_submit";
constexpr std::string_view tab_bridge_command = "page_bridge";

constexpr bool has_special_grant(std::string_view name) {
  return std::ranges::find(ungranted_commands, name) != ungranted_commands.end() ||
         std::ranges::find(desktop_control_commands, name) != desktop_control_commands.end() ||
         name == sidebar_only_command || name == tab_bridge_command;
}

constexpr std::size_t common_grant_count() {
  std::size_t n = 0;
  for (auto name : command_names) n += has_special_grant(name) ? 0 : 1;
  return n;
}

static_assert(std::ranges::all_of(ungranted_commands, is_command));
static_assert(std::ranges::all_of(desktop_control_commands, is_command));
static_assert(is_command(sidebar_only_command) && is_command(tab_bridge_command));
static_assert(common_grant_count() == 221);

Result<std::vector<LabelPattern>> labels(std::initializer_list<std::string_view> texts) {
  std::vector<LabelPattern> out;
  for (auto t : texts) {
    auto p = LabelPattern::compile(t);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Result<CommandGrant> own_grant(std::initializer_list<std::string_view> webviews,
                               std::optional<std::uint64_t> scope_key = std::nullopt) {
  auto views = labels(webviews);
  if (!views) return std::unexpected(views.error());
  CommandGrant g;
  g.webview_patterns = std::move(*views);
  g.scope_key = scope_key;
  return g;
}

Result<CommandGrant> tab_bridge_grant(std::string_view url_pattern) {
  auto windows = labels({"main"});
  auto views = labels({"tab-*"});
  auto origin = GrantOrigin::remote_url(url_pattern);
  if (!windows) return std::unexpected(windows.error());
  if (!views) return std::unexpected(views.error());
  if (!origin) return std::unexpected(origin.error());
  return CommandGrant{std::move(*windows), std::move(*views), std::move(*origin), std::nullopt};
}

Status append(std::vector<CommandGrant>& list, Result<CommandGrant> grant) {
  if (!grant) return std::unexpected(grant.error());
  list.push_back(std::move(*grant));
  return ok();
}

Result<std::vector<CommandGrant>> facility_grants(const FacilityOperation& op) {
  std::vector<CommandGrant> out;
  auto add = [&](Result<CommandGrant> g) { return append(out, std::move(g)); };
  Status s = ok();
  switch (op.grant) {
    case FacilityGrant::None: break;
    case FacilityGrant::Common: s = add(own_grant({"main", "options", "sidebar"})); break;
    case FacilityGrant::ShellOnly: s = add(own_grant({"main"})); break;
    case FacilityGrant::ShellThenCommon:
      s = add(own_grant({"main"}));
      if (s) s = add(own_grant({"main", "options", "sidebar"}));
      break;
    case FacilityGrant::Fetch: s = add(own_grant({"main", "options", "sidebar"}, op.scope_key)); break;
  }
  if (!s) return std::unexpected(s.error());
  return out;
}

}  // namespace

CallerOrigin classify_caller(std::string_view page_url) {
  auto colon = page_url.find(':');
  if (colon == 2) {
    auto scheme = page_url.substr(0, 2);
    if ((scheme[0] == 'p' || scheme[0] == 'P') && (scheme[1] == 'w' || scheme[1] == 'W')) return CallerOrigin::own();
  }
  return CallerOrigin::remote(std::string(page_url));
}

GrantOrigin GrantOrigin::own_pages() { return GrantOrigin{}; }

Result<GrantOrigin> GrantOrigin::remote_url(std::string_view pattern) {
  auto compiled = UrlPattern::compile(pattern);
  if (!compiled) return std::unexpected(compiled.error());
  GrantOrigin o;
  o.text_ = std::string(pattern);
  o.pattern_ = std::move(*compiled);
  return o;
}

bool GrantOrigin::matches(const CallerOrigin& caller) const {
  if (!pattern_) return caller.own_page;
  return !caller.own_page && pattern_->matches(caller.url);
}

Result<GrantMap> make_allowed_grants() {
  GrantMap map;
  for (auto name : command_names) {
    std::vector<CommandGrant> grants;
    auto add = [&](Result<CommandGrant> g) { return append(grants, std::move(g)); };
    Status s = ok();
    if (std::ranges::find(ungranted_commands, name) != ungranted_commands.end()) {
      continue;
    } else if (std::ranges::find(desktop_control_commands, name) != desktop_control_commands.end()) {
      s = add(own_grant({"desktop-control"}));
    } else if (name == sidebar_only_command) {
      s = add(own_grant({"sidebar"}));
    } else if (name == tab_bridge_command) {
      s = add(tab_bridge_grant("http://*"));
      if (s) s = add(tab_bridge_grant("https://*"));
    } else {
      s = add(own_grant({"main", "options", "sidebar"}));
    }
    if (!s) return std::unexpected(s.error());
    map.emplace(std::string(name), std::move(grants));
  }
  for (const auto& facility : facilities()) {
    for (const auto& op : facility.operations) {
      auto grants = facility_grants(op);
      if (!grants) return std::unexpected(grants.error());
      if (!grants->empty()) map.emplace(facility_key(facility.name, op.name), std::move(*grants));
    }
  }
  return map;
}

std::string not_allowed_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

CommandAuthority::CommandAuthority(ManifestTable manifests, GrantMap allowed, GrantMap denied,
                                   CommandScopes command_scopes, GlobalScopes global_scopes, bool check_own_commands)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      check_own_commands_(check_own_commands) {
  for (const auto& [key, rule] : command_scopes_) command_scope_cache_.emplace(key, std::nullopt);
}

Admission CommandAuthority::admit_call(std::string_view key, std::string_view window_label,
                                       std::string_view webview_label, const CallerOrigin& caller) const {
  if (key == channel_data_operation) return std::vector<const CommandGrant*>{};
  if (!check_own_commands_ && caller.own_page && is_command(key)) return std::vector<const CommandGrant*>{};

  if (auto denied = denied_.find(key); denied != denied_.end()) {
    for (const auto& g : denied->second)
      if (g.origin.matches(caller)) return fail(not_allowed_text(key));
  }
  auto entry = allowed_.find(key);
  if (entry == allowed_.end()) return fail(not_allowed_text(key));

  std::vector<const CommandGrant*> kept;
  for (const auto& g : entry->second) {
    if (!g.origin.matches(caller)) continue;
    auto label_matches = [](const std::vector<LabelPattern>& patterns, std::string_view label) {
      return std::ranges::any_of(patterns, [&](const LabelPattern& p) { return p.matches(label); });
    };
    if (label_matches(g.webview_patterns, webview_label) || label_matches(g.window_patterns, window_label))
      kept.push_back(&g);
  }
  if (kept.empty()) return fail(not_allowed_text(key));
  return kept;
}

Result<const CompiledUrlRule*> CommandAuthority::command_rule(std::uint64_t key) const {
  std::lock_guard lock(cache_mutex_);
  auto cached = command_scope_cache_.find(key);
  auto rule = command_scopes_.find(key);
  if (cached == command_scope_cache_.end() || rule == command_scopes_.end())
    return fail(fmt::format("no scope rule under key {}", key));
  if (!cached->second) {
    auto compiled = compile_url_rule(rule->second);
    if (!compiled) return std::unexpected(compiled.error());
    cached->second = std::move(*compiled);
  }
  return &*cached->second;
}

Result<const CompiledUrlRule*> CommandAuthority::global_url_rule(std::string_view facility) const {
  auto rule = global_scopes_.find(facility);
  if (rule == global_scopes_.end()) return nullptr;
  std::lock_guard lock(cache_mutex_);
  auto cached = global_scope_cache_.find(facility);
  if (cached == global_scope_cache_.end()) {
    auto compiled = compile_url_rule(rule->second);
    if (!compiled) return std::unexpected(compiled.error());
    cached = global_scope_cache_.emplace(std::string(facility), std::move(*compiled)).first;
  }
  return &cached->second;
}

std::size_t CommandAuthority::cached_command_scopes() const {
  std::lock_guard lock(cache_mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(command_scope_cache_, [](const auto& entry) { return entry.second.has_value(); }));
}

Status CommandAuthority::check_fetch(const std::vector<const CommandGrant*>& grants, std::string_view url) const {
  std::vector<const CompiledUrlRule*> rules;
  for (const auto* g : grants) {
    if (!g->scope_key) continue;
    auto rule = command_rule(*g->scope_key);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(*rule);
  }
  auto global = global_url_rule(http_facility);
  if (!global) return std::unexpected(global.error());
  if (*global) rules.push_back(*global);
  return check_fetch_url(rules, url);
}

Status CommandAuthority::check_open(const std::vector<const CommandGrant*>& grants, std::string_view url,
                                    std::optional<std::string_view> program) const {
  std::vector<const ScopeRule*> rules;
  for (const auto* g : grants) {
    if (!g->scope_key) continue;
    auto rule = command_scopes_.find(*g->scope_key);
    if (rule == command_scopes_.end()) return fail(fmt::format("no scope rule under key {}", *g->scope_key));
    rules.push_back(&rule->second);
  }
  if (auto global = global_scopes_.find(url_opener_facility); global != global_scopes_.end())
    rules.push_back(&global->second);
  return check_open_url(rules, url, program);
}

}  // namespace cvn::context
