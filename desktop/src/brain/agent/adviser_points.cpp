#include "brain/agent/adviser_points.hpp"

#include <array>

#include <fmt/format.h>

#include "common/redact.hpp"

namespace cvn::agent {

std::optional<std::string_view> prepared_call_not_run(const PreparedCallCheck& check) {
  if (check.stop_requested) return "stopped";
  if (check.messages_now != check.messages_seen) return "stale_state";
  if (check.catalogue_now != check.catalogue_seen) return "stale_catalog";
  if (!check.may_run_unasked) return "needs_approval";
  return std::nullopt;
}

bool result_never_ran(std::string_view text) {
  static constexpr std::array<std::string_view, 5> openings = {
      "This action (", "The user did not approve", "Stopped by the user", "Unknown tool", "Unknown MCP tool"};
  for (auto o : openings)
    if (text.starts_with(o)) return true;
  return false;
}

bool review_due(std::string_view result_text, RavikMode mode, AdviserCounts& counts) {
  if (is_tool_success_text(result_text) || mode == RavikMode::off || result_never_ran(result_text)) return false;
  return counts.reviews.fetch_add(1) < kAdviserReviewsPerTurn;
}

bool retry_permitted(std::string_view tool, std::uint32_t consecutive, bool repeat_fired, bool stop_requested) {
  return is_read_only_tool(tool) && consecutive <= 1 && tool != "wait" && !repeat_fired && !stop_requested;
}

std::optional<AdviserVerdict> review_verdict(std::string_view tool, const AdviserReview& review, bool retry_allowed,
                                             AdviserCounts& counts) {
  const auto answer = review.next.value_or("");
  if (review.next && answer == "blocked") return AdviserVerdict::blocked;
  if (is_read_only_tool(tool)) {
    if (answer == "safe_retry" && retry_allowed) {
      if (counts.retries.fetch_add(1) < kAdviserRetriesPerTurn) return AdviserVerdict::retried;
      return std::nullopt;
    }
    if (answer == "gather_evidence") return AdviserVerdict::gather_evidence;
    return std::nullopt;
  }
  if (answer == "gather_evidence" || (review.validated && review.confidence >= 0.5))
    return AdviserVerdict::gather_evidence;
  return std::nullopt;
}

std::string review_evidence(std::string_view tool, std::string_view result_text) {
  return common::redact_sensitive_text(fmt::format("Tool `{}` returned: {}", tool, result_text), kReviewEvidenceChars);
}

}  // namespace cvn::agent
