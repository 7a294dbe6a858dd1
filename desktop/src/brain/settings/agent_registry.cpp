#include "brain/settings/agent_registry.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json/value.hpp>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

// The value under `key` when present and not null.
const bj::value* given(const bj::object& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

bool is_bool(const bj::object& o, std::string_view key, bool want) {
  const auto it = o.find(key);
  return it != o.end() && it->value().is_bool() && it->value().get_bool() == want;
}

// A step limit: finite and above 0, rounded to the nearest integer and
// clamped to 1..120; none otherwise.
std::optional<std::uint32_t> read_step_limit(const bj::value& v) {
  const auto n = json_number_value(v);
  if (!n || !std::isfinite(*n) || *n <= 0) return std::nullopt;
  const double r = std::clamp(std::round(*n), 1.0, 120.0);
  return static_cast<std::uint32_t>(r);
}

// Texts among an array's elements, trimmed, blanks skipped.
std::vector<std::string> tool_list(const bj::object& profile, std::string_view key) {
  std::vector<std::string> out;
  const auto it = profile.find(key);
  if (it == profile.end() || !it->value().is_array()) return out;
  for (const auto& e : it->value().get_array()) {
    if (!e.is_string()) continue;
    std::string t = common::trim_unicode(e.get_string(), common::InvalidBytes::replace);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

AgentDefinition new_definition(std::string mode, const std::vector<PermissionRule>& global) {
  AgentDefinition d;
  d.mode = std::move(mode);
  d.permission = global;
  return d;
}

std::string text_or_empty(const bj::object& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

// The key for a stored profile's name. A profile never replaces a built-in
// definition: a name taken by one gets the suffix (and `name` with it).
std::string registry_key(const std::vector<AgentDefinition>& registry, std::string& name,
                         std::string_view suffix) {
  std::string key = common::lower_unicode(name, common::InvalidBytes::replace);
  if (const auto* existing = find_agent_profile(registry, key); existing && existing->native) {
    name += suffix;
    key = common::lower_unicode(name, common::InvalidBytes::replace);
  }
  return key;
}

void add_custom_agent(std::vector<AgentDefinition>& registry, const bj::object& profile,
                      const std::vector<PermissionRule>& global) {
  const auto name_it = profile.find("name");
  std::string name;
  if (name_it != profile.end() && json_truthy(name_it->value()))
    name = normalize_whitespace(json_string_value(name_it->value()));
  if (name.empty() || is_bool(profile, "enabled", false)) return;

  std::string key = registry_key(registry, name, " (custom)");
  const auto* existing = find_agent_profile(registry, key);
  AgentDefinition def = existing ? *existing : new_definition("subagent", global);
  def = apply_agent_config(std::move(def), profile);
  def.key = std::move(key);
  def.name = std::move(name);
  const auto* id = given(profile, "id");
  def.settings_id = id ? std::optional<std::string>(json_string_value(*id)) : std::nullopt;
  upsert_agent(registry, std::move(def));
}

void add_employee(std::vector<AgentDefinition>& registry, const bj::object& profile,
                  const std::vector<PermissionRule>& global) {
  std::string name = normalize_whitespace(text_or_empty(profile, "name"));
  if (name.empty() || is_bool(profile, "enabled", false)) return;

  std::string key = registry_key(registry, name, " (employee)");
  const auto* existing = find_agent_profile(registry, key);
  AgentDefinition def = existing ? *existing : new_definition("all", global);

  def.key = std::move(key);
  def.name = std::move(name);
  def.description = normalize_whitespace(text_or_empty(profile, "role"));
  if (def.description.empty()) def.description = std::string(kEmployeeDescription);
  def.prompt = common::take_chars(
      common::trim_unicode(text_or_empty(profile, "instructions"), common::InvalidBytes::replace), kAgentPromptLimit);
  const std::string model = common::trim_unicode(text_or_empty(profile, "model"), common::InvalidBytes::replace);
  if (model.empty()) {
    def.model.clear();
    def.model_explicit = false;
  } else {
    // A bare model id names one of the cloud account's models.
    def.model = model.find('/') != std::string::npos ? model : "cloud/" + model;
    def.model_explicit = true;
  }
  def.color = common::trim_unicode(text_or_empty(profile, "color"), common::InvalidBytes::replace);
  def.avatar = clean_avatar(text_or_empty(profile, "avatar"), kAgentAvatarLimit);
  const std::string id = common::trim_unicode(text_or_empty(profile, "id"), common::InvalidBytes::replace);
  def.cloud_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
  def.hidden = false;
  def.mode = "all";
  const auto governed = profile.find("governed");
  def.governed = !is_bool(profile, "governed", false);
  def.unchecked = governed != profile.end() && governed->value().is_string() &&
                  governed->value().get_string() == "unchecked";
  const auto cap = profile.find("task_step_cap");
  def.steps = cap != profile.end() ? read_step_limit(cap->value()) : std::nullopt;

  const auto allowed = tool_list(profile, "allowed_tools");
  if (!allowed.empty()) {
    def.permission = global;
    def.permission.push_back({"*", "*", PermissionDecision::deny});
    for (const auto& t : allowed) def.permission.push_back({t, "*", PermissionDecision::allow});
  }
  for (const auto& t : tool_list(profile, "approval_tools"))
    def.permission.push_back({t, "*", PermissionDecision::ask});
  upsert_agent(registry, std::move(def));
}

void apply_config_entry(std::vector<AgentDefinition>& registry, const std::string& entry_key,
                        const bj::value& value, const std::vector<PermissionRule>& global) {
  const std::string key = common::lower_unicode(common::trim_unicode(entry_key, common::InvalidBytes::replace),
                                                common::InvalidBytes::replace);
  if (key.empty()) return;
  if (const auto* o = value.if_object()) {
    if (is_bool(*o, "disable", true)) {
      remove_agent(registry, key);
      return;
    }
  }
  const auto* existing = find_agent_profile(registry, key);
  AgentDefinition def;
  if (existing) {
    def = *existing;
  } else {
    def = new_definition("all", global);
    def.name = entry_key;
  }
  def = apply_agent_config(std::move(def), value);
  if (const auto* o = value.if_object())
    if (const auto* model = given(*o, "model");
        model && !common::trim_unicode(json_string_value(*model), common::InvalidBytes::replace).empty())
      def.model_explicit = true;
  def.key = key;
  upsert_agent(registry, std::move(def));
}

}  // namespace

AgentDefinition apply_agent_config(AgentDefinition def, const bj::value& cfg) {
  const auto* o = cfg.if_object();
  if (!o) return def;

  if (const auto* v = given(*o, "model")) {
    std::string model = common::trim_unicode(json_string_value(*v), common::InvalidBytes::replace);
    if (!model.empty()) def.model = std::move(model);
  }
  if (const auto* v = given(*o, "description")) def.description = json_string_value(*v);
  // A present `prompt` wins even when empty: it does not fall back.
  const bj::value* prompt = given(*o, "prompt");
  if (!prompt) prompt = given(*o, "instructions");
  if (prompt) {
    const std::string text = common::trim_unicode(json_string_value(*prompt), common::InvalidBytes::replace);
    if (!text.empty()) def.prompt = common::take_chars(text, kAgentPromptLimit);
  }

  // A present value that is no finite number clears the option.
  const auto read_number = [&](std::string_view key, std::optional<double>& out, bool positive) {
    const auto* v = given(*o, key);
    if (!v) return;
    const auto n = json_number_value(*v);
    if (n && std::isfinite(*n) && (!positive || *n > 0))
      out = *n;
    else
      out.reset();
  };
  read_number("temperature", def.temperature, false);
  read_number("top_p", def.top_p, false);
  read_number("topP", def.top_p, false);

  // A step value that is no usable number leaves the limit as it was.
  const bj::value* steps = given(*o, "steps");
  if (!steps) steps = given(*o, "maxSteps");
  if (steps)
    if (const auto limit = read_step_limit(*steps)) def.steps = limit;

  read_number("budgetEuro", def.budget_euro, true);
  read_number("dailyBudgetEuro", def.daily_budget_euro, true);

  if (const auto it = o->find("mode"); it != o->end() && it->value().is_string()) {
    const auto& m = it->value().get_string();
    if (m == "primary" || m == "subagent" || m == "all") def.mode = std::string(m);
  }
  if (const auto* v = given(*o, "hidden")) def.hidden = json_truthy(*v);
  if (const auto* v = given(*o, "color")) def.color = json_string_value(*v);
  if (const auto* v = given(*o, "avatar")) def.avatar = clean_avatar(json_string_value(*v), kAgentAvatarLimit);

  // Tool switches first, then `permission`, whose entry for a tool replaces
  // that tool's switch in place.
  std::vector<std::pair<std::string, bj::value>> pairs;
  const auto put = [&](std::string tool, bj::value v) {
    const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == tool; });
    if (it != pairs.end())
      it->second = std::move(v);
    else
      pairs.emplace_back(std::move(tool), std::move(v));
  };
  if (const auto it = o->find("tools"); it != o->end() && it->value().is_object())
    for (const auto& kv : it->value().get_object())
      put(std::string(kv.key()), json_truthy(kv.value()) ? "allow" : "deny");
  if (const auto it = o->find("permission"); it != o->end()) {
    if (it->value().is_string())
      put("*", it->value());
    else if (it->value().is_object())
      for (const auto& kv : it->value().get_object()) put(std::string(kv.key()), kv.value());
  }
  for (const auto& [tool, value] : pairs) append_permission_rules(tool, value, def.permission);
  return def;
}

std::vector<AgentDefinition> build_agent_registry(const bj::value& config, const bj::value& agents,
                                                  const bj::value& cloud_agents) {
  static const bj::object no_keys;
  const bj::object& cfg = config.is_object() ? config.get_object() : no_keys;
  static const bj::value null_value;
  const auto member = [&](std::string_view key) -> const bj::value& {
    const auto it = cfg.find(key);
    return it == cfg.end() ? null_value : it->value();
  };

  // Global rules come after each built-in's own, so they override them.
  const std::vector<PermissionRule> global = parse_permission_rules(member("permission"));
  std::vector<AgentDefinition> registry = builtin_agent_definitions();
  for (auto& def : registry) def.permission.insert(def.permission.end(), global.begin(), global.end());

  if (const auto* list = agents.if_array())
    for (const auto& e : *list)
      if (const auto* profile = e.if_object()) add_custom_agent(registry, *profile, global);

  if (const auto* list = cloud_agents.if_array())
    for (const auto& e : *list)
      if (const auto* profile = e.if_object()) add_employee(registry, *profile, global);

  for (const auto& [key, value] : json_entries(member("agent")))
    if (value->is_object() || value->is_array()) apply_config_entry(registry, key, *value, global);

  return registry;
}

void upsert_agent(std::vector<AgentDefinition>& registry, AgentDefinition def) {
  const auto it = std::find_if(registry.begin(), registry.end(),
                               [&](const AgentDefinition& d) { return d.key == def.key; });
  if (it != registry.end())
    *it = std::move(def);
  else
    registry.push_back(std::move(def));
}

void remove_agent(std::vector<AgentDefinition>& registry, std::string_view key) {
  std::erase_if(registry, [&](const AgentDefinition& d) { return d.key == key; });
}

const AgentDefinition* find_agent_profile(std::span<const AgentDefinition> registry, std::string_view key) {
  const auto it = std::find_if(registry.begin(), registry.end(),
                               [&](const AgentDefinition& d) { return d.key == key; });
  return it == registry.end() ? nullptr : &*it;
}

}  // namespace cvn::brain
