#include "brain/ravik/guards.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/tool_index.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/text.hpp"

namespace cvn::ravik {

namespace bj = boost::json;

bool is_cloud_token_stale(const bj::object& session, std::int64_t now_ms, std::chrono::milliseconds margin) {
  const auto* v = session.if_contains("expiresAt");
  if (!v || !v->is_number()) return false;
  const double expires = v->to_number<double>();
  if (!std::isfinite(expires)) return false;
  return expires - static_cast<double>(now_ms) <= static_cast<double>(margin.count());
}

bool is_session_token_stale(const std::optional<bj::object>& session, std::int64_t now_ms) {
  return session && is_cloud_token_stale(*session, now_ms);
}

GateResult check_ravik_local_gate(RavikClientState& state, const RavikSettings& settings,
                                  const std::optional<std::string>& key, const bj::object& session, MonoTime now,
                                  std::int64_t now_ms) {
  if (key) {
    if (auto it = state.cache.find(*key); it != state.cache.end()) {
      // A clock that went back cannot age the entry: it still counts as fresh.
      if (now < it->second.stored || now - it->second.stored < settings.cache_age) return it->second.response;
      state.cache.erase(it);
    }
  }
  if (is_cloud_token_stale(session, now_ms, settings.token_margin)) return GateRefusal{"token_stale"};
  if (state.blocked_until) {
    if (now < *state.blocked_until) return GateRefusal{state.block_reason};
    state.blocked_until.reset();
  }
  while (!state.window.empty() && now >= state.window.front() && now - state.window.front() >= settings.rate_window)
    state.window.pop_front();
  if (state.window.size() >= settings.rate_limit) return GateRefusal{"rate_limited_local"};
  state.window.push_back(now);
  return GateGo{};
}

std::string ravik_decision_cache_key(std::string_view scope, std::string_view label, std::string_view prompt_version,
                                     const types::DecisionRequest& request) {
  std::string bytes;
  for (auto part : {scope, label, std::string_view("decide-1"), prompt_version}) {
    bytes += part;
    bytes.push_back('\0');
  }
  bytes += json::dump(write_record(request));
  return sha256_hex(bytes);
}

RavikMode ravik_decision_mode_for_question(const bj::value& settings, const types::DecisionQuestion& question) {
  using agent::RavikKind;
  using types::QuestionPurpose;
  switch (question.purpose) {
    case QuestionPurpose::domain: {
      const auto* kind = question.domain ? types::find_decision_kind(question.domain->key, question.domain->version)
                                         : nullptr;
      if (!kind) return RavikMode::off;
      if (kind->domain == types::DecisionDomain::tamsel) return agent::read_ravik_decision_setting(settings, RavikKind::agents);
      if (kind->domain == types::DecisionDomain::computer)
        return agent::read_ravik_decision_setting(settings, RavikKind::computer);
      return RavikMode::off;
    }
    case QuestionPurpose::tool: return agent::read_ravik_decision_setting(settings, RavikKind::tools);
    case QuestionPurpose::agent: return agent::read_ravik_decision_setting(settings, RavikKind::agents);
    case QuestionPurpose::observation: return agent::read_ravik_decision_setting(settings, RavikKind::observations);
    case QuestionPurpose::log: return agent::read_ravik_decision_setting(settings, RavikKind::logs);
  }
  return RavikMode::off;
}

std::string ravik_tool_catalogue_fingerprint(std::span<const bj::object> tools) {
  return agent::tool_set_fingerprint(tools);
}

std::vector<bj::object> drop_denied_tools(std::vector<bj::object> tools, std::span<const brain::PermissionRule> rules) {
  std::erase_if(tools, [&](const bj::object& tool) {
    const auto* n = tool.if_contains("name");
    const std::string_view name = n && n->is_string() ? std::string_view(n->get_string()) : std::string_view();
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
      if (!brain::matches_wildcard(it->tool, name)) continue;
      return it->target == "*" && it->level == brain::PermissionDecision::deny;
    }
    return false;
  });
  return tools;
}

std::vector<bj::object> list_turn_allowed_tools(brain::Brain& brain, const bj::value& settings) {
  auto tools = agent::agent_hooks(brain)->collect_agent_tools(brain, settings);
  const auto rules = brain::resolve_permission_policy(brain, brain::AgentSelector::inherit());
  return drop_denied_tools(std::move(tools), rules);
}

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::vector<DelegationOption> build_delegation_candidates(std::span<const std::pair<std::string, std::string>> candidates,
                                                          std::size_t questions) {
  const std::size_t n = std::min<std::size_t>(candidates.size(), 120);
  const std::size_t budget = 24000 / (std::max<std::size_t>(questions, 1) * std::max<std::size_t>(n, 1));
  std::vector<DelegationOption> out;
  for (std::size_t i = 0; i < n; ++i) {
    DelegationOption o;
    o.id = "a" + std::to_string(i + 1);
    std::string label = candidates[i].first + ": " + candidates[i].second;
    // Control characters (C0, DEL and C1) become spaces; C1 characters are two bytes in UTF-8.
    std::string cleaned;
    for (std::size_t j = 0; j < label.size(); ++j) {
      const auto c = static_cast<unsigned char>(label[j]);
      if (c == 0xC2 && j + 1 < label.size() && static_cast<unsigned char>(label[j + 1]) >= 0x80 &&
          static_cast<unsigned char>(label[j + 1]) <= 0x9F) {
        cleaned.push_back(' ');
        ++j;
      } else if (is_control(c) && c < 0x80) {
        cleaned.push_back(' ');
      } else {
        cleaned.push_back(label[j]);
      }
    }
    const auto first = cleaned.find_first_not_of(" \t\n\r\f\v");
    const auto last = cleaned.find_last_not_of(" \t\n\r\f\v");
    std::string_view trimmed =
        first == std::string::npos ? std::string_view() : std::string_view(cleaned).substr(first, last - first + 1);
    const std::size_t room = budget > o.id.size() ? budget - o.id.size() : 0;
    o.label = std::string(common::utf8_prefix(trimmed, std::min<std::size_t>(160, room)));
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<std::string> find_listed_option(const std::optional<std::string>& chosen,
                                              std::span<const std::string> options) {
  if (!chosen || std::ranges::find(options, *chosen) == options.end()) return std::nullopt;
  return chosen;
}

}  // namespace cvn::ravik
