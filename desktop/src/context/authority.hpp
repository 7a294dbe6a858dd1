#pragma once
// The command authority: which page may call which UI command or facility
// operation, and the scope rules that some facility operations apply.
// Built once at start-up; only the scope caches change afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "context/label_pattern.hpp"
#include "context/permissions.hpp"
#include "context/scopes.hpp"
#include "context/url_pattern.hpp"

namespace cvn::context {

// Who is calling, by origin: one of the program's own pages (served by the
// `pw` scheme), or a remote page known by its current address.
struct CallerOrigin {
  bool own_page = false;
  std::string url;  // remote pages only

  static CallerOrigin own() { return {true, {}}; }
  static CallerOrigin remote(std::string url) { return {false, std::move(url)}; }
};

// A page whose address has the `pw` scheme is the program's own; every other
// address is remote, including http(s)://pw.localhost, which any local
// server could answer.
CallerOrigin classify_caller(std::string_view page_url);

class GrantOrigin {
 public:
  static GrantOrigin own_pages();
  // A constructor string of the URL Pattern standard, compiled now.
  static Result<GrantOrigin> remote_url(std::string_view pattern);

  bool is_own_pages() const { return !pattern_.has_value(); }
  const std::string& url_text() const { return text_; }
  bool matches(const CallerOrigin& caller) const;

 private:
  std::string text_;
  std::optional<UrlPattern> pattern_;
};

struct CommandGrant {
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  GrantOrigin origin = GrantOrigin::own_pages();
  std::optional<std::uint64_t> scope_key;
};

// Keyed by command name or facility operation key, in byte order.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The grants of the program's own 225 granted commands and of the 107
// facility operations granted to pages.
Result<GrantMap> make_allowed_grants();

// "Command <key> not allowed by ACL".
std::string not_allowed_text(std::string_view key);

// The grants that admitted a call, in their stored order; they point into
// the authority and live as long as it does.
using Admission = Result<std::vector<const CommandGrant*>>;

class CommandAuthority {
 public:
  CommandAuthority(ManifestTable manifests, GrantMap allowed, GrantMap denied, CommandScopes command_scopes,
                   GlobalScopes global_scopes, bool check_own_commands);

  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;

  // Asked once for every call a page makes, before any handler runs.
  Admission admit_call(std::string_view key, std::string_view window_label, std::string_view webview_label,
                       const CallerOrigin& caller) const;

  // The HTTP facility's test before beginning a request, with the grants
  // that admitted the call.
  Status check_fetch(const std::vector<const CommandGrant*>& grants, std::string_view url) const;
  // The URL opener's test before opening a URL.
  Status check_open(const std::vector<const CommandGrant*>& grants, std::string_view url,
                    std::optional<std::string_view> program) const;

  const ManifestTable& manifests() const { return manifests_; }
  const GrantMap& allowed_grants() const { return allowed_; }
  const GrantMap& denied_grants() const { return denied_; }
  const CommandScopes& command_scopes() const { return command_scopes_; }
  const GlobalScopes& global_scopes() const { return global_scopes_; }
  bool check_own_commands() const { return check_own_commands_; }
  // Number of scope keys whose compiled rule is cached (for tests).
  std::size_t cached_command_scopes() const;

 private:
  Result<const CompiledUrlRule*> command_rule(std::uint64_t key) const;
  Result<const CompiledUrlRule*> global_url_rule(std::string_view facility) const;

  ManifestTable manifests_;
  GrantMap allowed_;
  GrantMap denied_;
  CommandScopes command_scopes_;
  GlobalScopes global_scopes_;
  bool check_own_commands_;

  // Compiled rules, filled on first use; a filled entry never changes, so
  // pointers to it stay valid after the lock is released.
  mutable std::mutex cache_mutex_;
  mutable std::map<std::uint64_t, std::optional<CompiledUrlRule>> command_scope_cache_;
  mutable std::map<std::string, CompiledUrlRule, std::less<>> global_scope_cache_;
};

}  // namespace cvn::context
