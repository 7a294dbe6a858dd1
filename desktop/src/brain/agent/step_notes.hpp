#pragma once
// What the agent loop rewrites between two model calls: bracketed notes in
// front of tool results, the repeat guard, the check before a changing task
// may finish, cut results, stale element lists and pictures of older steps,
// and the texts of sub-agent tasks. Every text here is read by the model,
// never shown to the person as an error. Lengths count characters.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/agent_hooks.hpp"

namespace cvn::brain {
struct AgentDefinition;
}

namespace cvn::agent {

// ---- tool name lists

bool is_read_only_tool(std::string_view name);
bool is_page_action(std::string_view name);
bool returns_page(std::string_view name);
bool is_changing_tool(std::string_view name);
bool is_screen_gesture(std::string_view name);

// ---- leading notes and the success test

// Without leading white space and leading "[Note: ", "[Stop and rethink: "
// and "[Step budget: " notes, each running to its first "]\n\n".
std::string_view strip_leading_notes(std::string_view text);
// Not empty after the notes and opening with none of the failure openings.
bool is_tool_success_text(std::string_view text);

// ---- the repeat guard

struct RepeatEntry {
  std::uint32_t consecutive = 0;
  std::uint32_t total = 0;
  std::uint64_t mark = 0;
};
// Per run: call key -> entry, and the changing-call mark that grows with
// every call of a tool that is not read-only.
struct RepeatCounter {
  std::map<std::string, RepeatEntry, std::less<>> entries;
  std::uint64_t changing_mark = 0;
};
struct RepeatPair {
  std::uint32_t consecutive = 0;
  std::uint32_t total = 0;
  friend bool operator==(const RepeatPair&, const RepeatPair&) = default;
};

// The name and its exact arguments.
std::string repeat_call_key(std::string_view name, const boost::json::value& args);
RepeatPair count_repeated_call(RepeatCounter& counter, std::string_view key, bool read_only, std::uint64_t mark);
// A `wait` for something keeps consecutive 1; a plain timed `wait` total 0.
RepeatPair adjust_wait_repeat(std::string_view name, const boost::json::value& args, RepeatPair pair);
std::string repeat_note(std::string_view name, std::uint32_t consecutive);
std::string run_total_note(std::string_view name, std::uint32_t consecutive, std::uint32_t total);

inline constexpr std::uint32_t kLoopRunTotal = 15;
// What one tool call of a step adds to the guard.
struct RepeatStep {
  RepeatPair pair;
  std::string note;          // empty when none is due
  bool ends_as_loop = false;  // only with the step limit lifted
};
// Counts the call, adjusts `wait`, picks the note and moves the changing
// mark on after a call of a tool that is not read-only. `forced_read_only`:
// the second result of a call the adviser had run once more.
RepeatStep record_repeat_call(RepeatCounter& counter, std::string_view name, const boost::json::value& args,
                              bool limit_lifted, bool forced_read_only = false);

// ---- notes and result texts

// The note without its leading white space, a blank line, then the text;
// the text alone when that note is empty.
std::string prepend_note(std::string_view text, std::string_view note);
// `content` as text loses `old_tail` when it ends with it, then gets `text`.
void replace_trailing_text(boost::json::object& result, std::string_view old_tail, std::string_view text);
// With `apply`, `content` becomes `text` followed by the old content.
void prepend_content(boost::json::object& result, std::string_view text, bool apply);
// A result's `content` as the model reads it: a string as is, null empty,
// anything else its JSON text.
std::string result_content_text(const boost::json::object& result);

std::string_view adviser_verdict_note(AdviserVerdict verdict);

// ---- cuts and budgets

std::string cut_middle(std::string_view text, std::size_t limit);
inline constexpr std::size_t kStepResultBudget = 12'000;
inline constexpr std::size_t kResultCapFloor = 4'000;
std::vector<std::size_t> split_result_budget(std::span<const std::size_t> lengths);

// ---- page snapshots

struct ByteSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};
std::optional<ByteSpan> find_element_list(std::string_view text);
std::optional<std::string> omit_element_list(std::string_view text);
bool carries_page_snapshot(const boost::json::object& result);

// ---- one reply's calls

// Only the last screen gesture with a picture keeps it.
void drop_older_pictures(boost::json::array& results);
bool more_calls_after_page_action(std::string_view name, std::size_t position, std::size_t calls);

struct StepCall {
  std::string name;
  boost::json::value args;
  std::string result;  // the result's content text
};
struct PageActionFound {
  bool found = false;
  std::size_t position = 0;
  friend bool operator==(const PageActionFound&, const PageActionFound&) = default;
};
// Looks at most `limit` calls back from the newest.
PageActionFound unobserved_page_action(std::span<const StepCall> calls, std::size_t limit);

// ---- check before done

bool finish_check_due(const boost::json::value& settings, std::uint32_t changes_now, std::uint32_t changes_at_check,
                      std::uint32_t checks_made, std::uint32_t step, std::uint32_t step_limit);
// `plan`: the steps set with update_plan ({text, status}).
std::string check_before_done_note(const boost::json::value& plan);

// ---- what the model sees of the history

// A compacted copy; the conversation given is left as it is.
boost::json::array compact_history_for_model(const boost::json::array& conversation);
std::optional<std::string> step_log_for_adviser(const boost::json::array& messages);

// ---- settings copies

bool vision_enabled(const boost::json::value& settings, std::string_view provider);
boost::json::value with_tool_choice_none(const boost::json::value& settings);
boost::json::value with_planning_off(const boost::json::value& settings, std::span<const boost::json::object> tools);

// ---- sub-agent texts

// Definitions whose mode is not "primary" and that are not hidden.
std::string delegate_agents_note(std::span<const brain::AgentDefinition> definitions);
std::string subtask_heading(std::string_view title, const std::optional<std::string>& agent, std::string_view body);
std::string subtask_step_budget_note(std::uint32_t steps);
extern const std::string_view kLastStepNote;
std::string not_run_text(std::string_view reason);

}  // namespace cvn::agent
