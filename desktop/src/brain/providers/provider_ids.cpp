#include "brain/providers/provider_ids.hpp"

#include <fmt/format.h>

#include "brain/providers/provider_config.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace json = boost::json;

namespace {

const json::value* member(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

std::string_view string_member(const json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? std::string_view(m->get_string()) : std::string_view{};
}

// An example of a public OpenAI-compatible router, shown when no address is set.
constexpr std::string_view kExampleCustomBaseUrl = "https://openrouter.ai/api/v1";

}  // namespace

bool is_provider_id(std::string_view text) {
  for (auto id : kProviderIds)
    if (id == text) return true;
  return false;
}

std::string_view default_model_for(std::string_view provider) {
  if (provider == "claude") return "claude-opus-4-8";
  if (provider == "openai") return "gpt-5.5";
  if (provider == "gemini") return "gemini-3.5-flash";
  if (provider == "cloud") return "cvnf-large";
  return {};
}

std::string read_provider_id(const json::value& settings) {
  const auto* p = member(settings, "provider");
  if (p && p->is_string() && is_provider_id(p->get_string())) return std::string(p->get_string());
  return "cloud";
}

std::string resolve_provider_model(const json::value& settings, std::string_view provider) {
  const auto* models = member(settings, "models");
  std::string model =
      models ? common::trim_unicode(string_member(*models, provider), common::InvalidBytes::replace) : std::string{};
  if (model.empty()) model = std::string(default_model_for(provider));
  return model;
}

ModelTarget make_model_target(std::string_view provider, std::string_view model) {
  return ModelTarget{std::string(provider), common::trim_unicode(model, common::InvalidBytes::replace)};
}

std::optional<ModelTarget> parse_model_target(std::string_view reference) {
  const std::string trimmed = common::trim_unicode(reference, common::InvalidBytes::replace);
  const auto slash = trimmed.find('/');
  const std::string provider = trimmed.substr(0, slash);
  const std::string model = slash == std::string::npos ? std::string{} : trimmed.substr(slash + 1);
  if (!is_provider_id(provider)) return std::nullopt;
  return make_model_target(provider, model);
}

ModelTarget resolve_model_target(const json::value& settings) {
  const std::string provider = read_provider_id(settings);
  if (provider == "cliagent") {
    const auto* models = member(settings, "models");
    return make_model_target(provider, models ? string_member(*models, "cliagent") : std::string_view{});
  }
  return make_model_target(provider, resolve_provider_model(settings, provider));
}

std::optional<std::string> check_provider_ready(const json::value& settings, std::string_view provider,
                                                const ProgramSearch& search) {
  if (provider == "cloud") return std::nullopt;
  if (provider == "local") {
    if (!read_local_model_base_url(settings).empty()) return std::nullopt;
    return "The local model is not running. Open the Models panel and start it first.";
  }
  if (provider == "custom") {
    if (read_custom_base_url(settings).empty())
      return fmt::format(
          "No custom endpoint URL set. Open the extension settings and enter a base URL (e.g. {}).",
          kExampleCustomBaseUrl);
    if (resolve_provider_model(settings, "custom").empty())
      return "No model set for the custom endpoint. Open the extension settings and enter a model id.";
    return std::nullopt;
  }
  if (provider == "openai" && string_member(settings, "openaiAuth") == "chatgpt") return std::nullopt;
  if (provider == "gemini" && string_member(settings, "geminiAuth") == "google") return std::nullopt;
  if (provider == "cliagent") {
    auto chosen = resolve_cli_agent(settings, resolve_provider_model(settings, "cliagent"), search);
    if (!chosen) return std::move(chosen).error();
    return std::nullopt;
  }
  if (read_provider_api_key(settings, provider).empty())
    return fmt::format("No API key set for {}. Open the extension settings and add your key.",
                       provider_display_label(provider));
  return std::nullopt;
}

bool read_auto_switch_enabled(const json::value& settings) {
  const auto* a = member(settings, "autoSwitch");
  const auto* e = a ? member(*a, "enabled") : nullptr;
  return e && e->is_bool() && e->get_bool();
}

}  // namespace cvn::providers
