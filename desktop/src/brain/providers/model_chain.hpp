#pragma once
// Which models may answer a call and in which order: the fixed fallback
// models of each provider, the chain of connected providers, their ranking
// for the task at hand, and the candidate list of one model call. Nothing
// here keeps state; every call builds its plan anew from the settings, the
// stored sign-ins and the cool-down table.
#include <cstdint>
#include <optional>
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

namespace cvn::providers {

// `resolve_provider_model`; for "local", when that is empty, the trimmed
// `local.modelId`.
std::string model_id_for_provider(const boost::json::value& settings, std::string_view provider);
// A copy of the settings whose `provider` is the target's and whose `models`
// maps that provider to the target's model.
boost::json::value apply_model_target(const boost::json::value& settings, const ModelTarget& target);
// `fallbackFrom.<provider>` when it is a string.
std::optional<std::string> read_fallback_from(const boost::json::value& settings, std::string_view provider);
// The configured model first, then the provider's fixed smaller models.
std::vector<std::string> fallback_models_for_provider(const boost::json::value& settings, std::string_view provider);
// Appends the target and its provider's fallback models, each unless an
// equal target is already listed (a coding assistant: just the target).
void expand_model_target(const boost::json::value& settings, const ModelTarget& target,
                         std::vector<ModelTarget>& list);

// The sign-in facts that decide which providers count as connected.
struct ProviderAccess {
  bool cloud_signed_in = false;
  bool chatgpt_signed_in = false;
  bool google_signed_in = false;
  // Switched on and installed, in the order codex, claude, cursor, grok,
  // opencode; empty unless the call is a task.
  std::vector<std::string> coding_assistants;
};

// The stored `chatgptAuth` / `googleAuth` holds true-like `access` and `refresh`.
bool has_chatgpt_sign_in(const store::JsonStore& store);
bool has_google_sign_in(const store::JsonStore& store);

// `store` null: nobody is signed in.
ProviderAccess read_provider_access(const store::JsonStore* store, const boost::json::value& settings,
                                    bool other_purpose, const ProgramSearch& programs);
// Connected providers, at most one target each, in the fixed order, minus
// what `autoSwitch.skip` leaves out.
std::vector<ModelTarget> build_model_chain(const boost::json::value& settings, const ProviderAccess& access,
                                           bool other_purpose);
bool is_skipped_by_settings(const boost::json::value& settings, const ModelTarget& target);

enum class SizeClass : std::uint8_t { large = 0, medium = 1, small = 2, local = 3, coding_assistant = 4 };
SizeClass model_size_class(const ModelTarget& target);
int score_model_target(const ModelTarget& target, const TaskProfile& profile);

// Scores plus 6 for the preferred target and 4 for the primary's route;
// entries cooling down at `now` after all others; higher scores first; ties
// keep the given order.
std::vector<ModelTarget> rank_model_chain(const std::vector<ModelTarget>& chain, const TaskProfile& profile,
                                          const std::optional<ModelTarget>& preferred,
                                          const std::optional<ModelTarget>& primary, MonoInstant now,
                                          const CooldownTable& cooldowns = process_cooldown_table());
// The primary's expansion, then each ranked entry of another route expanded;
// for a purpose other than a task only the first 4.
std::vector<ModelTarget> assemble_candidates(const boost::json::value& settings, const ModelTarget& primary,
                                             const std::vector<ModelTarget>& ranked, bool other_purpose);

// What planning reads besides the settings and the conversation.
struct PlanInputs {
  const store::JsonStore* store = nullptr;   // the stored sign-ins; null: none
  const ProgramSearch* programs = nullptr;   // null: from the environment
  const CooldownTable* cooldowns = nullptr;  // null: the process's table
  MonoInstant now{};
};

// The candidate list of one call: `_route` when the caller gave one,
// otherwise the ranked chain expanded around the primary target.
std::vector<ModelTarget> plan_model_candidates(const PlanInputs& inputs, const boost::json::value& settings,
                                               const boost::json::array& conversation, const ModelTarget& primary);

}  // namespace cvn::providers
