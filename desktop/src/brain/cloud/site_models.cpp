#include "brain/cloud/site_models.hpp"

#include <cctype>

#include <boost/json/object.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/provider_ids.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

std::string trim(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}
const bj::value* path(const bj::value& v, std::initializer_list<std::string_view> keys) {
  const bj::value* at = &v;
  for (auto key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}
std::optional<std::string> text_at(const bj::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}
std::string text_or_empty(const bj::value* v) { return text_at(v).value_or(std::string()); }
bool is_true(const bj::value* v) { return v && v->is_bool() && v->get_bool(); }

// "v" and the version's first word without its leading "v"s; none without a word.
std::optional<std::string> version_text(const bj::value* version) {
  const auto text = text_at(version);
  if (!text) return std::nullopt;
  const std::string trimmed = trim(*text);
  std::size_t end = 0;
  while (end < trimmed.size() && !common::is_unicode_whitespace(common::utf8_char_at(trimmed, end).c))
    end += common::utf8_char_at(trimmed, end).size;
  std::string_view word(trimmed.data(), end);
  if (word.empty()) return std::nullopt;
  while (word.starts_with('v')) word.remove_prefix(1);
  return "v" + std::string(word);
}

struct StateAndDetail {
  ProviderState state;
  std::string detail;
};

StateAndDetail assistant_state(const bj::value& element) {
  const auto state = text_or_empty(member(element, "state"));
  if (state == "signed-out") return {ProviderState::sign_in, "Installed — sign in on the computer"};
  if (state == "missing") return {ProviderState::not_installed, "Not installed on the computer"};
  if (state == "ready") {
    std::vector<std::string> parts;
    if (auto v = version_text(member(element, "version"))) parts.push_back(std::move(*v));
    if (auto plan = text_at(member(element, "plan")); plan && !plan->empty()) parts.push_back(std::move(*plan));
    std::string detail;
    for (const auto& part : parts) detail += (detail.empty() ? "" : " · ") + part;
    return {ProviderState::ready, std::move(detail)};
  }
  if (state == "error") return {ProviderState::error, text_or_empty(member(element, "detail"))};
  return {ProviderState::off, "Switched off"};
}

std::vector<ModelEntry> assistant_models(const bj::value& element, const std::string& provider_id,
                                         const std::string& chosen) {
  const std::string own = trim(text_or_empty(member(element, "ownModelName")));
  const auto* listed = member(element, "models");
  const bj::array empty;
  const bj::array& models = listed && listed->is_array() ? listed->get_array() : empty;
  std::optional<std::string> chosen_name;
  if (!chosen.empty()) {
    for (const auto& m : models) {
      const auto id = text_at(member(m, "id"));
      if (id && *id == chosen) {
        chosen_name = text_at(member(m, "name"));
        break;
      }
    }
  }
  std::vector<ModelEntry> out;
  std::string note = chosen_name ? *chosen_name + " — the default set for it"
                     : own.empty() ? std::string("Its own setting")
                                   : "Its own setting · " + own;
  out.push_back(ModelEntry{provider_id, "Default", std::move(note), "", false});
  for (const auto& m : models) {
    const auto id = text_at(member(m, "id"));
    if (!id || id->empty()) continue;
    auto name = text_at(member(m, "name"));
    out.push_back(ModelEntry{provider_id + "/" + *id, name && !name->empty() ? *name : *id,
                             text_or_empty(member(m, "desc")), text_or_empty(member(m, "badge")),
                             is_true(member(m, "legacy"))});
  }
  return out;
}

void add_assistants(const bj::value& settings, const bj::value& status, std::vector<ProviderStatus>& out) {
  const auto* agents = member(status, "agents");
  if (!agents || !agents->is_array()) return;
  const bool feature_on = is_true(path(settings, {"cliAgents", "enabled"}));
  for (const auto& element : agents->get_array()) {
    const auto id = text_at(member(element, "id"));
    if (!id || id->empty()) continue;
    const auto label = text_at(member(element, "label"));
    auto [state, detail] = assistant_state(element);
    const std::string chosen = trim(text_or_empty(path(settings, {"cliAgents", "agents", *id, "model"})));
    const std::string provider_id = "cliagent/" + *id;
    ProviderStatus p;
    p.id = provider_id;
    p.name = label ? *label : *id;
    p.kind = ProviderKind::assistant;
    p.brand = *id;
    p.state = state;
    p.detail = std::move(detail);
    p.enabled = feature_on && is_true(path(settings, {"cliAgents", "agents", *id, "enabled"}));
    if (!chosen.empty()) p.default_model = provider_id + "/" + chosen;
    const bool lists = state == ProviderState::ready || state == ProviderState::sign_in || state == ProviderState::off;
    if (lists && is_true(member(element, "installed"))) p.models = assistant_models(element, provider_id, chosen);
    out.push_back(std::move(p));
  }
}

bool is_openrouter(const bj::value& settings) {
  const std::string host = common::extract_url_host(text_or_empty(path(settings, {"custom", "baseUrl"})));
  return host == "openrouter.ai" || host.ends_with(".openrouter.ai");
}

ProviderStatus chain_provider(const bj::value& settings, const providers::ModelTarget& target) {
  ProviderStatus p;
  p.id = target.provider;
  p.kind = ProviderKind::own_key;
  p.state = ProviderState::ready;
  p.enabled = true;
  p.detail = "Your own key";
  const auto& id = target.provider;
  if (id == "local") {
    p.name = "On this computer";
    p.brand = "local";
    p.kind = ProviderKind::local;
    p.detail = "Free, runs offline";
  } else if (id == "claude") {
    p.name = "Claude";
    p.brand = "claude";
  } else if (id == "openai") {
    const auto auth = text_at(member(settings, "openaiAuth"));
    p.name = auth == "chatgpt" ? "ChatGPT" : "OpenAI";
    p.brand = "openai";
  } else if (id == "gemini") {
    p.name = "Gemini";
    p.brand = "gemini";
  } else if (id == "custom") {
    const bool openrouter = is_openrouter(settings);
    p.name = openrouter ? "OpenRouter" : "Your endpoint";
    p.brand = openrouter ? "openrouter" : "custom";
  } else {
    p.name = id;
    p.brand = "custom";
  }
  std::string named = target.model;
  if (id == "local")
    if (auto local = text_at(path(settings, {"local", "modelId"})); local && !local->empty()) named = *local;
  p.models.push_back(ModelEntry{providers::target_label(target), pretty_model_name(named), "", "", false});
  return p;
}

bool has_entry(const std::vector<ProviderStatus>& providers, const std::string& id) {
  for (const auto& p : providers)
    for (const auto& m : p.models)
      if (m.id == id) return true;
  return false;
}

bool ascii_digits_only(std::string_view word) {
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}
bool digits_and_dots(std::string_view word) {
  for (char c : word)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Makes sure the key holds an object; gives that object.
bj::object& object_at(bj::object& parent, std::string_view key) {
  auto& slot = parent[key];
  if (!slot.is_object()) slot = bj::object();
  return slot.as_object();
}

}  // namespace

SiteModelCatalog build_site_model_catalog(const bj::value& settings, const bj::value& status,
                                          const std::vector<providers::ModelTarget>& chain) {
  SiteModelCatalog catalog;
  add_assistants(settings, status, catalog.providers);
  for (const auto& target : chain) {
    if (target.provider == "cloud" || target.provider == "cliagent") continue;
    catalog.providers.push_back(chain_provider(settings, target));
  }
  const auto current = providers::resolve_model_target(settings);
  for (const auto& candidate : {providers::target_label(current), current.provider}) {
    if (has_entry(catalog.providers, candidate)) {
      catalog.current = candidate;
      break;
    }
  }
  return catalog;
}

std::optional<SiteModelMatch> find_site_model(const SiteModelCatalog& catalog, std::string_view model_id) {
  for (const auto& p : catalog.providers)
    for (const auto& m : p.models)
      if (m.id == model_id) return SiteModelMatch{&p, &m};
  return std::nullopt;
}

std::string pretty_model_name(std::string_view model_id) {
  const std::string trimmed = trim(model_id);
  std::string_view rest = trimmed;
  if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  std::string_view name = rest;
  std::string suffix;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    name = rest.substr(0, colon);
    suffix = " (" + std::string(rest.substr(colon + 1)) + ")";
  }
  while (name.ends_with(".gguf")) name.remove_suffix(5);
  if (name.size() > 3 && common::ascii_lower(name).starts_with("gpt-"))
    return "GPT-" + std::string(name.substr(4)) + suffix;
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '-' && name[i] != '_') continue;
    const std::string_view word = name.substr(start, i - start);
    start = i + 1;
    if (ascii_digits_only(word)) {
      if (!words.empty()) {
        auto& previous = words.back();
        if (!previous.empty() && digits_and_dots(previous) && previous[0] >= '0' && previous[0] <= '9') {
          previous += "." + std::string(word);
          continue;
        }
      }
      words.emplace_back(word);
    } else if (ascii_letter(word[0])) {
      std::string w(word);
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      words.push_back(std::move(w));
    } else {
      words.emplace_back(word);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out + suffix;
}

Result<bool> apply_model_change(bj::value& settings, const ModelChange& change) {
  if (std::holds_alternative<RefreshModels>(change.change)) {
    if (!settings.is_object()) settings = bj::object();
    return true;
  }
  const auto* enable = std::get_if<EnableModel>(&change.change);
  const auto* set = std::get_if<SetDefaultModel>(&change.change);
  const std::string& provider = enable ? enable->provider : set->provider;
  constexpr std::string_view kPrefix = "cliagent/";
  const std::string_view name = std::string_view(provider).substr(std::min(provider.size(), kPrefix.size()));
  if (provider.size() <= kPrefix.size() || !provider.starts_with(kPrefix) || name.find('/') != std::string_view::npos)
    return std::unexpected("Only a coding assistant can be changed from the web.");
  if (!providers::find_cli_agent_kind(name))
    return std::unexpected("There is no coding assistant called \"" + std::string(name) + "\".");

  std::string chosen;
  if (set) {
    const std::string m = set->model ? trim(*set->model) : std::string();
    if (!m.empty() && m != provider) {
      const std::string prefix = provider + "/";
      if (!m.starts_with(prefix) || m.size() <= prefix.size())
        return std::unexpected("That model is not one of " + provider + "'s.");
      chosen = m.substr(prefix.size());
    }
  }

  if (!settings.is_object()) settings = bj::object();
  auto& root = settings.as_object();
  auto& cli = object_at(root, "cliAgents");
  auto& entry = object_at(object_at(cli, "agents"), name);
  if (enable) {
    entry["enabled"] = enable->enabled;
    if (enable->enabled) cli["enabled"] = true;
    return false;
  }
  entry["model"] = chosen;
  if (providers::read_provider_id(settings) == "cliagent") {
    const std::string current = trim(text_or_empty(path(settings, {"models", "cliagent"})));
    const std::string first = trim(current.substr(0, current.find('/')));
    if (first == name)
      object_at(root, "models")["cliagent"] = chosen.empty() ? std::string(name) : std::string(name) + "/" + chosen;
  }
  return false;
}

std::optional<providers::ModelTarget> resolve_site_model_target(const bj::value& settings, std::string_view model_id) {
  auto target = providers::parse_model_target(model_id);
  if (!target) return std::nullopt;
  if (target->provider == "cliagent" && target->model.find('/') == std::string::npos) {
    const std::string model = trim(text_or_empty(path(settings, {"cliAgents", "agents", target->model, "model"})));
    if (!model.empty()) return providers::make_model_target("cliagent", target->model + "/" + model);
  }
  return target;
}

}  // namespace cvn::cloud
