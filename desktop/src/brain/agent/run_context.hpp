#pragma once
// The context an agent run carries when it does not come from the chat
// alone: Orrin's errand record and its token cap, the run's label by
// origin, the memory space of its agent, the note about what the person has
// open in Tamsel, the decision adviser's modes and context, and a few guards.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/cost_records.hpp"
#include "brain/agent/run_registry.hpp"
#include "common/record.hpp"

namespace cvn::brain {
class Brain;
struct AgentDefinition;
}  // namespace cvn::brain

namespace cvn::agent {

// What Orrin's tools put on the calls of an errand (`_orrinRun`).
struct OrrinRun {
  std::string turn_id;
  std::string session_id;  // "t:<errand>" for an errand
  std::optional<std::string> errand_id;
  std::string kind;
  bool owner_started = false;
  std::optional<std::uint64_t> token_cap;
  boost::json::value recall;
  boost::json::value apps;
  boost::json::value clock;
  boost::json::value chrome;
  boost::json::value window;

  static constexpr auto record() {
    return cvn::record<OrrinRun>(
        "OrrinRun", field("turnId", &OrrinRun::turn_id), field("sessionId", &OrrinRun::session_id),
        field("errandId", &OrrinRun::errand_id, skip_if_none), field("kind", &OrrinRun::kind),
        field("ownerStarted", &OrrinRun::owner_started), field("tokenCap", &OrrinRun::token_cap, skip_if_none),
        field("recall", &OrrinRun::recall), field("apps", &OrrinRun::apps), field("clock", &OrrinRun::clock),
        field("chrome", &OrrinRun::chrome), field("window", &OrrinRun::window));
  }
};

// The call's `_orrinRun` when it reads and names a turn and a session.
std::optional<OrrinRun> read_orrin_run_context(const boost::json::object& call);

inline constexpr std::string_view kOrrinSpendingPause = "Paused for the person's spending check-in.";
// The pause text once the tokens of the run's unpriced calls reach the
// errand's cap; none without a record or a cap.
std::optional<std::string> orrin_token_cap_text(const boost::json::object& call, std::span<const ModelCallCost> costs);

// Orrin's state seen from inside a run: each answers only for a call whose
// errand session is the current run's own, and otherwise false or none.
bool orrin_turn_waits_for_person(brain::Brain& brain, const boost::json::object& call);
std::optional<std::string> take_errand_message(brain::Brain& brain, const boost::json::object& call,
                                               std::uint64_t now_ms);
std::vector<UsageRow> take_new_errand_usage_rows(brain::Brain& brain, const boost::json::object& call,
                                                 std::span<const ModelCallCost> costs, std::uint64_t now_ms);

// ---- the decision adviser

enum class RavikMode : std::uint8_t { off = 0, shadow = 1, assisted = 2 };
enum class RavikKind { tools, agents, observations, logs, computer };
// `ravikDecisions` for the kind; computer follows `tools` when its key is missing or null.
RavikMode read_ravik_decision_setting(const boost::json::value& settings, RavikKind kind);

// The decisions asked in a context (first tool, observations and the log
// triage together) and the calls run once more on the adviser's word.
struct AdviserCounts {
  std::atomic<std::uint32_t> decisions{0};
  std::atomic<std::uint32_t> retries{0};
};

// A decision whose effect is judged by the model's next reply.
struct PendingRavikDecision {
  std::string id;
  std::optional<std::string> expected;  // tool_call_signature of the call asked about
};

// The adviser's context of one turn, sub-agent or delegation, shared within it.
struct RavikTurnContext {
  std::string conversation;
  std::string run_id;      // "turn-", "sub-" or "delegate-" and a UUID
  std::string policy_key;  // "{permissionMode}|{osAutomation}|{agent key}"
  std::optional<std::string> agent_identity;  // the employee's cloud id
  RavikMode tools = RavikMode::off;
  RavikMode agents = RavikMode::off;
  RavikMode observations = RavikMode::off;
  RavikMode logs = RavikMode::off;

  AdviserCounts counts;

  void add_decision(boost::json::value decision);
  std::vector<boost::json::value> decisions() const;

  void register_pending(PendingRavikDecision pending);
  // Takes every pending decision out, in the order registered.
  std::vector<PendingRavikDecision> take_pending();
  void drop_pending(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::vector<boost::json::value> decisions_;
  std::vector<PendingRavikDecision> pending_;
};
// None when the modes of tools, agents, observations and logs are all off.
std::shared_ptr<RavikTurnContext> build_ravik_turn_context(const boost::json::value& settings,
                                                           std::string conversation, std::string run_id,
                                                           const brain::AgentDefinition* profile);

// ---- other readers and guards

// The label of a run of that origin; chat origins name the agent when its
// name is not blank.
std::string run_origin_label(RunOrigin origin, std::string_view agent_name);

// With an agent: its space ("external:invalid-employee" for an unknown
// agent). Without: the person's own for the person's run, else
// "external:unassigned".
MemorySpace memory_space_for_agent(brain::Brain& brain, const std::optional<std::string>& agent_key, bool persons_run);

// What the model is told when the person has Tamsel open beside the chat;
// none for a Tamsel run's own calls.
std::optional<std::string> tamsel_context_note(brain::Brain& brain, const boost::json::object& call);

inline constexpr std::string_view kEmployeeCheckFailed =
    "This computer could not check this employee with the site, so it did not run. Check the connection and try "
    "again.";
// Starts the employees' grant refresh for that result text, at most once in 30 seconds.
struct EmployeeRefreshNote {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
void note_employee_check_failure(brain::Brain& brain, std::string_view result_text);

// False for "local" and "cliagent".
bool is_hosted_provider(std::string_view provider);

// Why a plugin tool call may not go ahead.
enum class PluginGrantRefusal : std::uint8_t { unknown = 1, not_allowed = 2, not_granted = 3 };
// Grant mode 2 needs no per-agent grant. The tool's record from the index
// when the call may go ahead.
std::expected<boost::json::object, PluginGrantRefusal> check_plugin_tool_grant(
    const std::map<std::string, boost::json::object, std::less<>>& index,
    const std::set<std::string, std::less<>>& allowed,
    const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& grants, std::string_view tool_id,
    const std::optional<std::string>& agent, std::uint8_t grant_mode);

// The prefix directly before a text that opens an untrusted-data block.
std::optional<std::string> prefix_untrusted_block(std::string_view prefix, std::string_view text);

}  // namespace cvn::agent
