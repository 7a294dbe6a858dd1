#include "context/scopes.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

namespace cvn::context {
namespace {

ScopeEntry url_entry(std::string_view pattern) { return boost::json::object{{"url", pattern}}; }

std::vector<ScopeEntry> url_entries(std::initializer_list<std::string_view> patterns) {
  std::vector<ScopeEntry> out;
  for (auto p : patterns) out.push_back(url_entry(p));
  return out;
}

std::optional<std::string_view> member_text(const ScopeEntry& entry, std::string_view key) {
  const auto* obj = entry.if_object();
  if (!obj) return std::nullopt;
  const auto* v = obj->if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

Result<std::vector<UrlPattern>> compile_entries(const std::vector<ScopeEntry>& entries) {
  std::vector<UrlPattern> out;
  for (const auto& e : entries) {
    auto text = member_text(e, "url");
    if (!text) return fail("scope entry without a url");
    auto pattern = UrlPattern::compile(*text);
    if (!pattern) return std::unexpected(pattern.error());
    out.push_back(std::move(*pattern));
  }
  return out;
}

bool opener_entry_admits(const ScopeEntry& entry, std::string_view url, std::optional<std::string_view> program) {
  auto pattern = member_text(entry, "url");
  if (!pattern || !wildcard_match(*pattern, url)) return false;
  auto named = member_text(entry, "app");
  if (!named) return !program.has_value();
  return program && *program == *named;
}

}  // namespace

std::vector<ScopeEntry> http_scope_entries() {
  return url_entries({"http://*", "https://*", "http://*:*", "https://*:*", "http://*:*/*", "https://*:*/*"});
}

std::vector<ScopeEntry> opener_default_url_entries() {
  return url_entries({"mailto:*", "tel:*", "http://*", "https://*"});
}

CommandScopes make_command_scopes() {
  // One rule per HTTP operation, in the order of the facility's default set:
  // begin, cancel, send, read the body, cancel the body.
  CommandScopes scopes;
  for (std::uint64_t key = 1; key <= 5; ++key) scopes.emplace(key, ScopeRule{http_scope_entries(), {}});
  return scopes;
}

GlobalScopes make_global_scopes() {
  GlobalScopes scopes;
  scopes.emplace("opener", ScopeRule{opener_default_url_entries(), {}});
  return scopes;
}

Result<CompiledUrlRule> compile_url_rule(const ScopeRule& rule) {
  CompiledUrlRule out;
  auto allow = compile_entries(rule.allow);
  if (!allow) return std::unexpected(allow.error());
  auto deny = compile_entries(rule.deny);
  if (!deny) return std::unexpected(deny.error());
  out.allow = std::move(*allow);
  out.deny = std::move(*deny);
  return out;
}

Status check_fetch_url(const std::vector<const CompiledUrlRule*>& rules, std::string_view url) {
  auto refused = [&] { return fail(fmt::format("url not allowed on the configured scope: {}", url)); };
  auto parts = split_url(url);
  if (!parts) return refused();
  bool allowed = false;
  for (const auto* rule : rules) {
    for (const auto& p : rule->deny)
      if (p.matches(*parts)) return refused();
    for (const auto& p : rule->allow) allowed = allowed || p.matches(*parts);
  }
  return allowed ? ok() : refused();
}

Status check_open_url(const std::vector<const ScopeRule*>& rules, std::string_view url,
                      std::optional<std::string_view> program) {
  bool allowed = false;
  bool denied = false;
  for (const auto* rule : rules) {
    for (const auto& e : rule->allow) allowed = allowed || opener_entry_admits(e, url, program);
    for (const auto& e : rule->deny) denied = denied || opener_entry_admits(e, url, program);
  }
  if (allowed && !denied) return ok();
  if (program) return fail(fmt::format("Not allowed to open url {} with {}", url, *program));
  return fail(fmt::format("Not allowed to open url {}", url));
}

}  // namespace cvn::context
