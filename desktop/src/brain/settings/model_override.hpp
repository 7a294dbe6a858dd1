#pragma once
// Settings copies with another model chosen: model override texts
// ("vendor/model id"), the provider options of the `config` object (API keys
// and the custom endpoint), and the small-model choice for background jobs.
// Every operation takes copies and never changes its input; none fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

namespace cvn::brain {

struct ModelOverride {
  std::string vendor;  // lower-cased, "claude"/"gemini" already as "anthropic"/"google"
  std::string model;   // everything after the first "/", trimmed; may hold "/"
};

// A vendor word, "/", a model id; none without a usable split or model id.
std::optional<ModelOverride> parse_model_override(std::string_view text);

// "cloud", "anthropic"/"claude", "openai", "google"/"gemini",
// "custom"/"openrouter" to their provider id; exact and case-sensitive.
std::optional<std::string> provider_id_for_vendor(std::string_view vendor);

// The provider that serves a model name: the vendor of a "vendor/model"
// text, else for a bare name its family ("claude-", "gpt-", "gemini-"); none
// when neither tells.
std::optional<std::string> provider_for_model(std::string_view model);

// The settings with `provider` and `models.<provider>` set from the
// override; an unchanged copy when the text gives no provider.
boost::json::value apply_model_override(const boost::json::value& settings, std::string_view text);

// The settings with the `provider` entries of `config` feeding API keys and
// the custom endpoint, then `config.model` applied as an override.
boost::json::value apply_config_provider_options(const boost::json::value& settings,
                                                 const boost::json::value& config);

struct SmallModelChoice {
  boost::json::value settings;
  bool changed = false;  // another model was chosen
};

// The settings for background jobs from `config.small_model`: an override
// text, or "local/<model>" when the local server runs exactly that model.
SmallModelChoice resolve_small_model_settings(const boost::json::value& settings,
                                              const boost::json::value& config);

}  // namespace cvn::brain
