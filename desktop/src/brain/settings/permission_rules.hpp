#pragma once
// Permission rules: whether an agent may call a tool at once, must ask the
// person, or is refused. A rule list is ordered and the last matching rule
// decides, so later rules (global after built-in, per-agent after global,
// sites last) override earlier ones; with no match the answer is ask.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace cvn::brain {

enum class PermissionDecision : std::uint8_t { allow = 0, ask = 1, deny = 2 };

struct PermissionRule {
  std::string tool;    // wildcard pattern over tool names
  std::string target;  // wildcard pattern over what the tool acts on; "*" for any
  PermissionDecision level = PermissionDecision::ask;

  friend bool operator==(const PermissionRule&, const PermissionRule&) = default;
};

// The nine browser page actions that the "ask" choices name.
inline constexpr std::string_view kPageActionTools[] = {
    "click", "click_at", "fill", "select_option", "navigate",
    "close_tab", "press_key", "go_back", "upload_image"};

PermissionRule new_permission_rule(std::string_view tool, std::string_view target, PermissionDecision level);

// The built-in rules of a permission mode: everything allowed, and in the
// mode "ask" the nine page actions asked after that. A run's tool rules are
// these followed by the rules parse_permission_rules reads, so an explicit
// rule wins over a default.
std::vector<PermissionRule> default_permission_rules(std::string_view mode);

// "allow", "ask", "deny" exactly; any other text is no level.
std::optional<PermissionDecision> parse_permission_level(std::string_view word);

// Appends the rules one configuration value gives for `tool`: a level word
// gives (tool, "*", level); an object gives (tool, key, level) per entry whose
// value is a level word; anything else adds nothing.
void append_permission_rules(std::string_view tool, const boost::json::value& v,
                             std::vector<PermissionRule>& rules);

// A `permission` setting: a level word is one rule for every tool; an object
// gives per entry the rules of append_permission_rules; anything else none.
std::vector<PermissionRule> parse_permission_rules(const boost::json::value& v);

// Case-insensitive wildcard match: "*" any run and "?" one character, neither
// crossing a line break; the pattern "*" alone matches everything.
bool matches_wildcard(std::string_view pattern, std::string_view name);

// The level of the last rule whose tool and target patterns both match; ask
// when none does.
PermissionDecision match_permission_rules(std::span<const PermissionRule> rules,
                                          std::string_view tool, std::string_view target);

// Rules of the per-site choices: "auto" allows every tool on the site,
// "blocked" denies every tool, "ask" asks for the nine page actions.
std::vector<PermissionRule> site_permission_rules(const boost::json::value& site_permissions);

}  // namespace cvn::brain
