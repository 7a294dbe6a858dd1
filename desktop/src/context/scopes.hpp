#pragma once
// Scope rules: the allow-lists that the HTTP facility and the URL opener
// apply to what a page asks of them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "context/url_pattern.hpp"

namespace cvn::context {

// An object whose members belong to the facility that reads it; here always
// {"url": <pattern>}.
using ScopeEntry = boost::json::value;

struct ScopeRule {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Keyed by a grant's scope key, from 1 without gaps.
using CommandScopes = std::map<std::uint64_t, ScopeRule>;
// Keyed by facility name; a facility without an entry has empty lists.
using GlobalScopes = std::map<std::string, ScopeRule, std::less<>>;

// "http://*", "https://*", "http://*:*", "https://*:*", "http://*:*/*",
// "https://*:*/*".
std::vector<ScopeEntry> http_scope_entries();
// "mailto:*", "tel:*", "http://*", "https://*".
std::vector<ScopeEntry> opener_default_url_entries();

CommandScopes make_command_scopes();
GlobalScopes make_global_scopes();

// The form in which the HTTP facility uses a rule: compiled URL patterns.
struct CompiledUrlRule {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

Result<CompiledUrlRule> compile_url_rule(const ScopeRule& rule);

// The HTTP facility's test before it begins a request: some allow pattern
// matches and no deny pattern does. Fails with "url not allowed on the
// configured scope: <url>".
Status check_fetch_url(const std::vector<const CompiledUrlRule*>& rules, std::string_view url);

// The URL opener's test: each entry's "url" is a wildcard over the whole
// text as given ('*' any run, everything else literal and case-sensitive).
// An entry that names no program admits only calls that name none. Fails
// with "Not allowed to open url <url>[ with <program>]".
Status check_open_url(const std::vector<const ScopeRule*>& rules, std::string_view url,
                      std::optional<std::string_view> program);

}  // namespace cvn::context
