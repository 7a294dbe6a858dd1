#include "brain/settings/permission_rules.hpp"

#include <boost/json/value.hpp>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::brain {
namespace {

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

}  // namespace

PermissionRule new_permission_rule(std::string_view tool, std::string_view target, PermissionDecision level) {
  return {std::string(tool), std::string(target), level};
}

std::vector<PermissionRule> default_permission_rules(std::string_view mode) {
  std::vector<PermissionRule> rules{new_permission_rule("*", "*", PermissionDecision::allow)};
  if (mode == "ask")
    for (std::string_view tool : kPageActionTools) rules.push_back(new_permission_rule(tool, "*", PermissionDecision::ask));
  return rules;
}

std::optional<PermissionDecision> parse_permission_level(std::string_view word) {
  if (word == "allow") return PermissionDecision::allow;
  if (word == "ask") return PermissionDecision::ask;
  if (word == "deny") return PermissionDecision::deny;
  return std::nullopt;
}

void append_permission_rules(std::string_view tool, const boost::json::value& v,
                             std::vector<PermissionRule>& rules) {
  if (const auto* s = v.if_string()) {
    if (const auto level = parse_permission_level(*s))
      rules.push_back({std::string(tool), "*", *level});
    return;
  }
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      const auto* word = kv.value().if_string();
      if (!word) continue;
      if (const auto level = parse_permission_level(*word))
        rules.push_back({std::string(tool), std::string(kv.key()), *level});
    }
  }
}

std::vector<PermissionRule> parse_permission_rules(const boost::json::value& v) {
  std::vector<PermissionRule> rules;
  if (const auto* s = v.if_string()) {
    if (const auto level = parse_permission_level(*s)) rules.push_back({"*", "*", *level});
  } else if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) append_permission_rules(kv.key(), kv.value(), rules);
  }
  return rules;
}

bool matches_wildcard(std::string_view pattern, std::string_view name) {
  if (pattern == "*") return true;
  const std::u32string p = common::decode_utf8(common::lower_unicode(pattern, common::InvalidBytes::replace));
  const std::u32string n = common::decode_utf8(common::lower_unicode(name, common::InvalidBytes::replace));
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::optional<std::size_t> star;  // pattern position of the last "*"
  std::size_t star_from = 0;        // name position that star started at
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_from = ni;
      continue;
    }
    if (pi < p.size() && (p[pi] == U'?' ? !is_line_break(n[ni]) : p[pi] == n[ni])) {
      ++pi;
      ++ni;
      continue;
    }
    // Back to the last star, which swallows one more character.
    if (!star || is_line_break(n[star_from])) return false;
    ++star_from;
    ni = star_from;
    pi = *star + 1;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

PermissionDecision match_permission_rules(std::span<const PermissionRule> rules,
                                          std::string_view tool, std::string_view target) {
  for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    if (matches_wildcard(it->tool, tool) && matches_wildcard(it->target, target)) return it->level;
  return PermissionDecision::ask;
}

std::vector<PermissionRule> site_permission_rules(const boost::json::value& site_permissions) {
  std::vector<PermissionRule> rules;
  for (const auto& [site, value] : json_entries(site_permissions)) {
    const auto* word = value->if_string();
    if (!word) continue;
    if (*word == "auto") {
      rules.push_back({"*", site, PermissionDecision::allow});
    } else if (*word == "blocked") {
      rules.push_back({"*", site, PermissionDecision::deny});
    } else if (*word == "ask") {
      for (std::string_view tool : kPageActionTools)
        rules.push_back({std::string(tool), site, PermissionDecision::ask});
    }
  }
  return rules;
}

}  // namespace cvn::brain
