#pragma once
// Where the decision adviser takes part in a turn: whether a call it
// prepared may still run, whether a failed call is reviewed, whether the
// review may propose a retry, and what its answer means for the result.
// Every limit is counted on the turn's shared context, so reviews sent in
// the background count too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/step_notes.hpp"

namespace cvn::agent {

inline constexpr std::uint32_t kAdviserReviewsPerTurn = 12;
inline constexpr std::uint32_t kAdviserRetriesPerTurn = 3;
inline constexpr std::chrono::milliseconds kAdviserReviewLimit{900};
// The adviser bounds its own exchange by the review limit; the turn's
// backstop waits a little longer so that a decision that just made it is
// still logged and applied.
inline constexpr std::chrono::milliseconds kAdviserLocalWork{200};
inline constexpr std::size_t kReviewEvidenceChars = 2000;


// What the turn knows when a prepared first call is about to run.
struct PreparedCallCheck {
  bool stop_requested = false;
  std::size_t messages_now = 0;
  std::size_t messages_seen = 0;
  std::string catalogue_now;
  std::string catalogue_seen;
  bool may_run_unasked = false;  // the permission rules (and osAutomation) allow it
};
// "stopped", "stale_state", "stale_catalog" or "needs_approval"; none: it may run.
std::optional<std::string_view> prepared_call_not_run(const PreparedCallCheck& check);

// The result says the action never ran (declined, stopped, unknown).
bool result_never_ran(std::string_view text);
// A failed result under a review mode that is on, within the turn's reviews
// (the count grows with every review made).
bool review_due(std::string_view result_text, RavikMode mode, AdviserCounts& counts);
// Only a read-only tool other than `wait`, tried at most once in a row,
// with no loop guard fired and no stop.
bool retry_permitted(std::string_view tool, std::uint32_t consecutive, bool repeat_fired, bool stop_requested);

// The observation rule: what a selected option (none without a selection)
// and the effect probability do to a failed call's result. "blocked" is
// blocked; on a read-only call "safe_retry" with retries allowed runs it once
// more while fewer than three retries were made (counted here) and
// "gather_evidence" checks first; on any other call "gather_evidence" or an
// effect probability of at least 0.5 checks first. None leaves the result.
std::optional<AdviserVerdict> choose_observation_action(const std::optional<std::string>& selection,
                                                        std::optional<double> effect_probability, bool read_only,
                                                        bool retry_allowed, AdviserCounts& counts);

// What the review means for the call; none leaves the result as it was.
// A retry counts against the turn's retries.
std::optional<AdviserVerdict> review_verdict(std::string_view tool, const AdviserReview& review, bool retry_allowed,
                                             AdviserCounts& counts);

// "Tool `{}` returned: {}", redacted and cut for the review request.
std::string review_evidence(std::string_view tool, std::string_view result_text);

// The rules allow the call without asking on any site; a desktop tool also
// needs `osAutomation` "auto".
bool may_run_unasked(std::string_view tool, const brain::AgentDefinition* agent, const boost::json::value& settings);

// ---- the adviser's points in a running turn or sub-agent (each a no-op
// without a decision context)

// What the run hands to the adviser's points.
struct AdviserRun {
  brain::Brain& brain;
  std::shared_ptr<RavikTurnContext> context;
  AdviserCounts& counts;
  const brain::AgentDefinition* agent = nullptr;
  const boost::json::value& settings;
};

// The first step: the prepared call and its result as two messages (the
// assistant's call, then the tool's result) when it ran; none when there
// was no advice or the call could not be trusted any more.
boost::asio::awaitable<std::optional<boost::json::array>> run_adviser_first_step(
    AdviserRun run, std::string message, std::vector<boost::json::object> tools, std::size_t messages_now);

// A failed call reviewed: possibly run a second time, with the verdict's
// note in front. The result as it was when no review is due or no verdict comes.
struct ReviewedCall {
  providers::ToolCall call;
  std::uint32_t step = 0;
  std::uint32_t consecutive = 0;
  bool repeat_fired = false;
};
boost::asio::awaitable<ToolCallResult> review_failed_call(AdviserRun run, RepeatCounter& repeats, ReviewedCall call,
                                                          ToolCallResult result);

}  // namespace cvn::agent
