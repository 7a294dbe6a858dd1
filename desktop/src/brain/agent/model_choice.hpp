#pragma once
// Which model answers a turn: the route class of the request, the route
// written into the turn's settings copy for the provider layer, the pinned
// and cool-down rules, following a fallback to the model that served, and
// the sentences that stop a turn whose provider is not signed in. The
// request's flags and the ranking are the provider layer's
// (classify_task_text, rank_model_chain).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/model_chain_task_profile.hpp"
#include "brain/providers/model_target.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::agent {

using providers::ModelTarget;

// "vision", "app", "coding", "long", "quick" or "general", in that precedence.
std::string_view route_class(const providers::TaskProfile& flags);

// The chosen target, then every other target of `ranked` whose route key
// differs from the chosen one's; with `cut`, at most 4 entries.
std::vector<ModelTarget> route_from(const ModelTarget& chosen, std::span<const ModelTarget> ranked, bool cut);
// The served target, then the entries after its place, then those before;
// a target not in the route goes in front of the whole route.
std::vector<ModelTarget> rotate_route(std::span<const ModelTarget> route, const ModelTarget& served);
// `_route` (route strings) and `_routePurpose` "task" on the settings copy.
void set_task_route(boost::json::value& settings, std::span<const ModelTarget> route);
// `autoSwitch.enabled` and `autoSwitch.pinned` both the boolean true.
bool auto_switch_pinned(const boost::json::value& settings);
// The current model when pinned, listed and not cooling; else the first
// ranked (the current model when nothing is ranked).
ModelTarget pick_model(std::span<const ModelTarget> ranked, const ModelTarget& current, bool pinned,
                       providers::MonoInstant now,
                       const providers::CooldownTable& cooldowns = providers::process_cooldown_table());

// After an answer: when `served_by` names another target than the settings'
// current one, the settings move to it and the route is rotated to it.
// True when they moved.
bool follow_served_model(boost::json::value& settings, std::vector<ModelTarget>& route, std::string_view served_by);

// What readiness needs to know besides the settings.
struct ProviderState {
  std::string provider;
  bool cloud_signed_in = false;
  bool chatgpt_signed_in = false;
  bool google_signed_in = false;
  // The coding assistant's readiness sentence, when it gives one.
  std::optional<std::string> coding_assistant_text;
};
// The state of the settings' provider: the stored sign-ins of the store
// (none: nobody is signed in) and, for a coding assistant, its readiness.
ProviderState read_provider_state(const store::JsonStore* store, const boost::json::value& settings,
                                  const providers::ProgramSearch& programs = providers::ProgramSearch::from_environment());

inline constexpr std::string_view kCloudNotSignedIn =
    "Not signed in to Corvane. Open the model menu and sign in to use the cloud models.";
inline constexpr std::string_view kCustomNotConfigured =
    "No API key or base URL set for the custom provider. Open Settings (gear icon) and configure your endpoint.";
inline constexpr std::string_view kChatgptNotSignedInForTurn =
    "Not signed in to ChatGPT. Open Settings (gear icon) → Providers and sign in with ChatGPT.";
inline constexpr std::string_view kGoogleNotSignedInForTurn =
    "Not signed in to Google. Open Settings (gear icon) → Providers and sign in with Google.";
// The sentence that ends the turn before its first model call, or none.
// Local servers and custom endpoints are not refused for a missing key.
std::optional<std::string> sign_in_text_for(const ProviderState& state, const boost::json::value& settings);

// The 1-based place of the serving model in the route.
std::uint32_t models_tried(std::span<const ModelTarget> route, const std::optional<std::string>& served_by,
                           bool fell_back);
// The newest assistant message's `servedBy` when its `routeClass` is the
// class and it names a target of the chain.
std::optional<ModelTarget> last_served_for_class(const boost::json::array& conversation, std::string_view route_class,
                                                 std::span<const ModelTarget> chain);

}  // namespace cvn::agent
