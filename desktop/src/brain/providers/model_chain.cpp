#include "brain/providers/model_chain.hpp"

#include <algorithm>
#include <array>

#include <boost/json/object.hpp>

#include "brain/providers/list_filters.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string_view string_member(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? std::string_view(m->get_string()) : std::string_view{};
}

bool string_member_is(const bj::value& v, std::string_view key, std::string_view want) {
  const auto* m = member(v, key);
  return m && m->is_string() && m->get_string() == want;
}

// The provider's smaller models, tried after its configured one.
std::vector<std::string_view> fixed_fallback_models(std::string_view provider) {
  if (provider == "claude") return {"claude-sonnet-4-6", "claude-haiku-4-5"};
  if (provider == "openai") return {"gpt-5.4-mini", "gpt-5.4-nano"};
  if (provider == "gemini") return {"gemini-3.5-flash", "gemini-3.1-flash-lite", "gemini-2.5-flash-lite"};
  if (provider == "cloud") return {"cvnf-small"};
  return {};
}

bool has_target(const std::vector<ModelTarget>& list, const ModelTarget& t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

bool has_stored_sign_in(const store::JsonStore& store, std::string_view key) {
  const bj::value record = store::read_local_store_value(store, key);
  const auto* access = member(record, "access");
  const auto* refresh = member(record, "refresh");
  return access && refresh && brain::json_truthy(*access) && brain::json_truthy(*refresh);
}

// Lower-cased maximal runs of ASCII letters and digits.
std::vector<std::string> model_words(std::string_view model) {
  std::vector<std::string> words;
  std::string current;
  for (char c : model) {
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      current.push_back(l);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool has_word(const std::vector<std::string>& words, std::initializer_list<std::string_view> wanted) {
  for (const auto& w : words)
    for (auto x : wanted)
      if (w == x) return true;
  return false;
}

// Adds per size class: large, medium, small, local, coding assistant.
using ClassTable = std::array<int, 5>;
int by_class(const ClassTable& table, SizeClass c) { return table[static_cast<std::size_t>(c)]; }

}  // namespace

std::string model_id_for_provider(const bj::value& settings, std::string_view provider) {
  std::string model = resolve_provider_model(settings, provider);
  if (model.empty() && provider == "local") {
    const auto* local = member(settings, "local");
    if (local) model = common::trim_unicode(string_member(*local, "modelId"), common::InvalidBytes::replace);
  }
  return model;
}

bj::value apply_model_target(const bj::value& settings, const ModelTarget& target) {
  if (!settings.is_object()) {
    bj::object models;
    models[target.provider] = target.model;
    bj::object out;
    out["provider"] = target.provider;
    out["models"] = std::move(models);
    return out;
  }
  bj::value copy = settings;
  auto& o = copy.get_object();
  o["provider"] = target.provider;
  auto& models = o["models"];
  if (!models.is_object()) models = bj::object();
  models.get_object()[target.provider] = target.model;
  return copy;
}

std::optional<std::string> read_fallback_from(const bj::value& settings, std::string_view provider) {
  const auto* from = member(settings, "fallbackFrom");
  const auto* entry = from ? member(*from, provider) : nullptr;
  if (entry && entry->is_string()) return std::string(entry->get_string());
  return std::nullopt;
}

std::vector<std::string> fallback_models_for_provider(const bj::value& settings, std::string_view provider) {
  std::vector<std::string> list;
  if (provider == "openai" && string_member_is(settings, "openaiAuth", "chatgpt")) {
    const auto* models = member(settings, "models");
    std::string first =
        models ? common::trim_unicode(string_member(*models, "openai"), common::InvalidBytes::replace) : std::string();
    if (first.empty()) first = "gpt-5.1-codex";
    list.push_back(first);
    if (first != "gpt-5.5") list.emplace_back("gpt-5.5");
    return list;
  }
  auto add = [&](std::string m) {
    if (m.empty() || std::find(list.begin(), list.end(), m) != list.end()) return;
    list.push_back(std::move(m));
  };
  add(resolve_provider_model(settings, provider));
  for (auto m : fixed_fallback_models(provider)) add(std::string(m));
  return list;
}

void expand_model_target(const bj::value& settings, const ModelTarget& target, std::vector<ModelTarget>& list) {
  if (target.provider == "cliagent") {
    list.push_back(target);
    return;
  }
  std::vector<ModelTarget> entries{target};
  const bj::value applied = apply_model_target(settings, target);
  for (auto& t : model_targets_for_provider(target.provider, fallback_models_for_provider(applied, target.provider)))
    entries.push_back(std::move(t));
  for (auto& e : entries)
    if (!has_target(list, e)) list.push_back(std::move(e));
}

bool has_chatgpt_sign_in(const store::JsonStore& store) { return has_stored_sign_in(store, "chatgptAuth"); }
bool has_google_sign_in(const store::JsonStore& store) { return has_stored_sign_in(store, "googleAuth"); }

ProviderAccess read_provider_access(const store::JsonStore* store, const bj::value& settings, bool other_purpose,
                                    const ProgramSearch& programs) {
  ProviderAccess a;
  if (store) {
    a.cloud_signed_in = store::read_cloud_session(*store).has_value();
    a.chatgpt_signed_in = has_chatgpt_sign_in(*store);
    a.google_signed_in = has_google_sign_in(*store);
  }
  if (!other_purpose) {
    for (const auto& kind : cli_agent_kinds())
      if (resolve_cli_agent(settings, kind.id, programs)) a.coding_assistants.emplace_back(kind.id);
  }
  return a;
}

bool is_skipped_by_settings(const bj::value& settings, const ModelTarget& target) {
  const auto* auto_switch = member(settings, "autoSwitch");
  const auto* skip = auto_switch ? member(*auto_switch, "skip") : nullptr;
  if (!skip || !skip->is_array()) return false;
  const std::string key = route_key(target);
  const std::string label = target_label(target);
  for (const auto& entry : skip->get_array()) {
    if (!entry.is_string()) continue;
    const std::string_view s = entry.get_string();
    if (s == key || s == label || s == target.provider) return true;
  }
  return false;
}

std::vector<ModelTarget> build_model_chain(const bj::value& settings, const ProviderAccess& access,
                                           bool other_purpose) {
  std::vector<ModelTarget> chain;
  auto add = [&](std::string_view provider) {
    chain.push_back(make_model_target(provider, resolve_provider_model(settings, provider)));
  };
  auto has_key = [&](std::string_view provider) { return !read_provider_api_key(settings, provider).empty(); };

  if (access.cloud_signed_in) add("cloud");
  if (has_key("claude")) add("claude");
  if (string_member_is(settings, "openaiAuth", "chatgpt") ? access.chatgpt_signed_in : has_key("openai"))
    add("openai");
  if (string_member_is(settings, "geminiAuth", "google") ? access.google_signed_in : has_key("gemini"))
    add("gemini");
  if (!read_custom_base_url(settings).empty() && !resolve_provider_model(settings, "custom").empty()) add("custom");
  if (!read_local_model_base_url(settings).empty()) add("local");

  if (!other_purpose) {
    const auto* models = member(settings, "models");
    const std::string chosen =
        models ? common::trim_unicode(string_member(*models, "cliagent"), common::InvalidBytes::replace)
               : std::string();
    const bool cliagent_chosen = read_provider_id(settings) == "cliagent";
    const auto* cli = member(settings, "cliAgents");
    const auto* agents = cli ? member(*cli, "agents") : nullptr;
    for (const auto& id : access.coding_assistants) {
      if (cliagent_chosen && chosen.substr(0, chosen.find('/')) == id) {
        chain.push_back(ModelTarget{"cliagent", chosen});
        continue;
      }
      const auto* entry = agents ? member(*agents, id) : nullptr;
      const std::string own =
          entry ? common::trim_unicode(string_member(*entry, "model"), common::InvalidBytes::replace) : std::string();
      chain.push_back(ModelTarget{"cliagent", own.empty() ? id : id + "/" + own});
    }
  }

  std::erase_if(chain, [&](const ModelTarget& t) { return is_skipped_by_settings(settings, t); });
  return chain;
}

SizeClass model_size_class(const ModelTarget& target) {
  if (target.provider == "cliagent") return SizeClass::coding_assistant;
  if (target.provider == "local") return SizeClass::local;
  const std::string model = target.model.empty() ? std::string(default_model_for(target.provider)) : target.model;
  const auto words = model_words(model);
  if (has_word(words, {"haiku", "nano", "lite"}) || model.find("cvnf-small") != std::string::npos)
    return SizeClass::small;
  if (has_word(words, {"mini", "flash", "sonnet"})) return SizeClass::medium;
  if (has_word(words, {"opus", "fable", "pro", "codex"})) return SizeClass::large;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "gpt" && words[i + 1].front() == '5') return SizeClass::large;
  if (model.find("cvnf-large") != std::string::npos) return SizeClass::large;
  return SizeClass::medium;
}

int score_model_target(const ModelTarget& target, const TaskProfile& profile) {
  const SizeClass c = model_size_class(target);
  const std::string m = common::lower_unicode(target.model, common::InvalidBytes::replace);
  const bool coding_assistant = c == SizeClass::coding_assistant;
  auto m_has = [&](std::string_view s) { return m.find(s) != std::string::npos; };

  int score = by_class({80, 60, 40, 30, 0}, c);
  if (coding_assistant) {
    const std::string id = coding_assistant_id(target);
    score = 70 + (id == "claude" ? 4 : id == "codex" ? 3 : id == "opencode" ? 1 : id == "grok" ? -2 : 0);
  }
  if (target.provider == "cloud" && (m.empty() || m == "cvnf-large")) score -= 8;
  if (profile.coding) {
    if (coding_assistant) {
      score += 45;
    } else {
      score += by_class({5, 0, -10, -20, 0}, c);
      if (m_has("opus") || m_has("fable") || m_has("codex")) score += 4;
    }
  }
  if (profile.web) {
    score += by_class({5, 0, -10, -40, -70}, c);
    if (target.provider == "cloud") score += 3;
  }
  if (profile.images) score += by_class({0, 0, -10, -80, -30}, c);
  if (profile.long_input) {
    score += by_class({5, 0, -20, -60, -20}, c);
    if (target.provider == "gemini" || m_has("gemini")) score += 15;
  }
  if (profile.quick_question) score += by_class({-10, 15, 25, 15, -50}, c);
  const bool no_flag =
      !profile.coding && !profile.web && !profile.images && !profile.long_input && !profile.quick_question;
  if (no_flag && coding_assistant) score -= 30;
  return score;
}

std::vector<ModelTarget> rank_model_chain(const std::vector<ModelTarget>& chain, const TaskProfile& profile,
                                          const std::optional<ModelTarget>& preferred,
                                          const std::optional<ModelTarget>& primary, MonoInstant now,
                                          const CooldownTable& cooldowns) {
  struct Entry {
    const ModelTarget* target;
    bool cooling;
    int score;
  };
  const std::string primary_key = primary ? route_key(*primary) : std::string();
  std::vector<Entry> entries;
  entries.reserve(chain.size());
  for (const auto& t : chain) {
    int score = score_model_target(t, profile);
    if (preferred && *preferred == t) score += 6;
    if (primary && route_key(t) == primary_key) score += 4;
    entries.push_back({&t, is_model_cooling_down(t, now, cooldowns), score});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.cooling != b.cooling) return !a.cooling;
    return a.score > b.score;
  });
  std::vector<ModelTarget> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(*e.target);
  return out;
}

std::vector<ModelTarget> assemble_candidates(const bj::value& settings, const ModelTarget& primary,
                                             const std::vector<ModelTarget>& ranked, bool other_purpose) {
  std::vector<ModelTarget> list;
  expand_model_target(settings, primary, list);
  const std::string primary_key = route_key(primary);
  for (const auto& t : ranked)
    if (route_key(t) != primary_key) expand_model_target(settings, t, list);
  if (other_purpose && list.size() > 4) list.resize(4);
  return list;
}

std::vector<ModelTarget> plan_model_candidates(const PlanInputs& inputs, const bj::value& settings,
                                               const bj::array& conversation, const ModelTarget& primary) {
  if (const auto* route = member(settings, "_route"); route && route->is_array() && !route->get_array().empty()) {
    std::vector<ModelTarget> plan;
    for (const auto& entry : route->get_array()) {
      if (!entry.is_string()) continue;
      if (auto t = parse_model_target(entry.get_string())) plan.push_back(std::move(*t));
    }
    return plan;
  }
  const bool other = !string_member_is(settings, "_routePurpose", "task");
  const ProgramSearch programs = inputs.programs ? *inputs.programs : ProgramSearch::from_environment();
  const ProviderAccess access = read_provider_access(inputs.store, settings, other, programs);
  const auto chain = build_model_chain(settings, access, other);

  std::string text;
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (!string_member_is(*it, "role", "user")) continue;
    text = std::string(string_member(*it, "text"));
    break;
  }
  const TaskProfile profile = classify_task_text(text);
  const CooldownTable& cooldowns = inputs.cooldowns ? *inputs.cooldowns : process_cooldown_table();
  const auto ranked = rank_model_chain(chain, profile, std::nullopt, primary, inputs.now, cooldowns);
  return assemble_candidates(settings, primary, ranked, other);
}

}  // namespace cvn::providers
