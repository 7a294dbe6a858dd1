#pragma once
// The provider identifiers, their built-in default models, the settings and
// references that name a model, and the sentence that says why a provider
// cannot serve a turn yet.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/model_target.hpp"

namespace cvn::providers {

// In their fixed order; compared exactly.
inline constexpr std::array<std::string_view, 7> kProviderIds = {"cloud",  "claude", "openai",  "gemini",
                                                                 "custom", "local",  "cliagent"};
bool is_provider_id(std::string_view text);

// The provider's own model when the person chose none; empty when it has none.
std::string_view default_model_for(std::string_view provider);

// The settings' `provider` when it is one of the identifiers, else "cloud".
std::string read_provider_id(const boost::json::value& settings);
// `models.<provider>` trimmed, else the built-in default (possibly empty).
std::string resolve_provider_model(const boost::json::value& settings, std::string_view provider);
ModelTarget make_model_target(std::string_view provider, std::string_view model);
// "provider/model" or "provider"; none when the provider part is no identifier.
std::optional<ModelTarget> parse_model_target(std::string_view reference);
ModelTarget resolve_model_target(const boost::json::value& settings);
// Nothing when the provider can serve a turn, else the sentence for the person.
std::optional<std::string> check_provider_ready(const boost::json::value& settings, std::string_view provider,
                                                const ProgramSearch& search = ProgramSearch::from_environment());
bool read_auto_switch_enabled(const boost::json::value& settings);

}  // namespace cvn::providers
