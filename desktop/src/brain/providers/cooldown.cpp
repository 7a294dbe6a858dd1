#include "brain/providers/cooldown.hpp"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "brain/providers/provider_config.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {

namespace {

struct KindRow {
  std::string_view name;
  std::int64_t cooldown_s;  // 0: none
};

constexpr std::array<KindRow, 14> kKinds = {{
    {"not-connected", 600},
    {"not-available", 600},
    {"usage-limit", 1800},
    {"billing", 600},
    {"auth", 600},
    {"quota", 3600},
    {"rate-limit", 120},
    {"context", 0},
    {"timeout", 120},
    {"server", 60},
    {"network", 60},
    {"not-found", 600},
    {"empty", 60},
    {"error", 0},
}};

const KindRow& row(ProviderFailure kind) { return kKinds[static_cast<std::size_t>(kind)]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view failure_kind_name(ProviderFailure kind) { return row(kind).name; }

std::optional<std::chrono::seconds> cooldown_length(ProviderFailure kind) {
  if (row(kind).cooldown_s == 0) return std::nullopt;
  return std::chrono::seconds(row(kind).cooldown_s);
}

bool cools_whole_route(ProviderFailure kind) { return static_cast<int>(kind) <= 4; }

bool status_code_in(std::string_view text, int low, int high) {
  if (text.size() < 3 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2])) return false;
  if (text.size() > 3 && is_ascii_alnum(text[3])) return false;
  const int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  return low <= code && code <= high;
}

std::optional<ProviderFailure> classify_provider_error(const std::optional<std::string>& text, bool coding_assistant) {
  using K = ProviderFailure;
  if (!text) return std::nullopt;
  const std::string& t = *text;
  const std::string l = common::lower_unicode(t, common::InvalidBytes::replace);
  if (coding_assistant &&
      contains_any(l, {"usage limit", "rate limit", "quota", "too many requests", "try again at"}))
    return K::usage_limit;
  if (contains_any(l, {"switched off", "is not installed", "no coding assistant", "could not start"}))
    return K::not_available;
  if (contains_any(l, {"no api key", "no custom endpoint", "no model set for the custom", "not running",
                       "not signed in", "session expired", "sign-in expired"}))
    return K::not_connected;
  if (status_code_in(t, 402, 402) || contains_any(l, {"payment required", "credit balance", "insufficient credit",
                                                       "balance is insufficient", "out of corvane credits"}))
    return K::billing;
  if (status_code_in(t, 401, 401) || status_code_in(t, 403, 403) ||
      contains_any(l, {"api key not valid", "invalid x-api-key", "invalid api key", "check that your api key"}))
    return K::auth;
  if (contains_any(l, {"daily/free-tier quota", "quota is used up", "used up its model quota", "resource_exhausted"}))
    return K::quota;
  if (contains_any(l, {"context length", "context window", "maximum context", "prompt is too long", "too many tokens",
                       "input token count", "context_length_exceeded", "request too large",
                       "longer than the local model's memory", "context size"}))
    return K::context;
  if (status_code_in(t, 429, 429) || contains_any(l, {"rate limit", "too many requests",
                                                       "handing this step to the next model",
                                                       "waiting is not clearing it"}))
    return K::rate_limit;
  if (contains_any(l, {"did not respond within", "timed out", "stopped sending"})) return K::timeout;
  if (status_code_in(t, 500, 599) || contains_any(l, {"overloaded", "temporarily", "temporary error", "high demand"}))
    return K::server;
  if (contains_any(l, {"network error", "failed to fetch", "connection", "dns error", "error sending request"}))
    return K::network;
  if (status_code_in(t, 404, 404) ||
      contains_any(l, {"not found", "not_found", "does not exist", "may not exist", "not supported", "unavailable"}))
    return K::not_found;
  if (contains_any(l, {"returned an empty answer", "printed nothing", "empty reply"})) return K::empty;
  return K::error;
}

bool should_try_next_model(const std::optional<std::string>& text) {
  if (!text) return false;
  const std::string& t = *text;
  if (t.size() >= 3 && t[0] == '5' && is_digit(t[1]) && is_digit(t[2]) &&
      (t.size() == 3 || !(is_ascii_alnum(t[3]) || t[3] == '_')))
    return true;
  const std::string l = common::lower_unicode(t, common::InvalidBytes::replace);
  return contains_any(l, {"overloaded", "high demand", "temporarily", "unavailable", "daily/free-tier quota",
                          "used up its model quota", "waiting is not clearing it",
                          "handing this step to the next model", "thought_signature", "thoughtsignature",
                          "not supported when using codex"});
}

void CooldownTable::set(const std::string& key, MonoInstant expiry) {
  std::lock_guard lock(mu_);
  expiry_[key] = expiry;
}

void CooldownTable::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  expiry_.erase(key);
}

bool CooldownTable::counts(const std::string& key, MonoInstant at) const {
  std::lock_guard lock(mu_);
  const auto it = expiry_.find(key);
  return it != expiry_.end() && it->second > at;
}

CooldownTable& process_cooldown_table() {
  static CooldownTable table;
  return table;
}

void set_model_cooldown(const ModelTarget& target, ProviderFailure kind, MonoInstant now, CooldownTable& table) {
  const auto length = cooldown_length(kind);
  if (!length) return;
  table.set(cools_whole_route(kind) ? route_key(target) : target_label(target), now + *length);
}

void clear_model_cooldown(const ModelTarget& target, CooldownTable& table) {
  table.erase(target_label(target));
  table.erase(route_key(target));
}

bool is_model_cooling_down(const ModelTarget& target, MonoInstant at, const CooldownTable& table) {
  return table.counts(target_label(target), at) || table.counts(route_key(target), at);
}

std::string describe_no_model_available(const std::vector<CandidateFailure>& failures) {
  if (failures.empty()) return "No connected model could take this task.";
  if (failures.size() == 1) return failures.front().message;
  std::vector<std::string> entries;
  for (const auto& f : failures) {
    std::string kind(failure_kind_name(f.kind));
    for (char& c : kind)
      if (c == '-') c = ' ';
    std::string entry = fmt::format("{} ({})", provider_name_in_text(f.target), kind);
    bool seen = false;
    for (const auto& e : entries) seen = seen || e == entry;
    if (!seen) entries.push_back(std::move(entry));
  }
  return fmt::format("{}\n\nAuto-switch tried every connected model and none could continue: {}.",
                     failures.back().message, fmt::join(entries, ", "));
}

}  // namespace cvn::providers
