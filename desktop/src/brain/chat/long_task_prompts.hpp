#pragma once
// The per-round messages the three roles of a long task work from, and the
// readers of the two replies that must be machine-readable: the manager's
// next step and the auditor's verdict.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/chat/long_task_limits.hpp"
#include "brain/chat/long_task_state.hpp"
#include "common/result.hpp"

namespace cvn::chat {

inline constexpr std::size_t kManagerSummaryChars = 12000;
inline constexpr std::size_t kExecutorSummaryChars = 6000;
inline constexpr std::string_view kAuditUnreadable = "The audit reply was unreadable; the round is treated as failed.";
inline constexpr std::string_view kAuditorOutOfSteps =
    "The auditor reached its step limit without a verdict; nothing was verified or refuted, and the round is "
    "treated as failed.";

struct ManagerDone {
  std::string summary;
};
struct ManagerAbort {
  std::string reason;
};
// A new subtask (its id still empty), done, or abort.
using ManagerAction = std::variant<Subtask, ManagerDone, ManagerAbort>;

std::string build_task_summary(const LongTaskState& state, std::size_t limit);
std::string build_manager_prompt(const LongTaskState& state, const LongTaskLimits& limits);
std::string build_executor_prompt(const LongTaskState& state, const Subtask& subtask, std::uint32_t round,
                                  std::uint32_t max_rounds);
std::string build_auditor_prompt(const Subtask& subtask, std::string_view executor_reply);
std::string build_audit_restate_prompt(const Subtask& subtask, std::string_view reply, std::string_view reason);

// The text from the first "{" to the last "}" as one JSON value.
std::optional<boost::json::value> extract_json_object(std::string_view text);
// The non-blank text elements of an array, as written.
std::vector<std::string> json_string_list(const boost::json::value* value);
// Fails with the short reason that goes back to the role.
Result<ManagerAction> parse_manager_reply(std::string_view text);
Result<AuditVerdict> parse_audit_verdict(std::string_view text);
// Kept only with a non-blank `summary` (trimmed); `evidence` as written.
std::optional<VerifiedItem> parse_verified_item(const boost::json::value& value);

}  // namespace cvn::chat
