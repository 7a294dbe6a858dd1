#pragma once
// Operating periods (open, pause, focus, status moves) and settling the
// decisions the company runtime raises for the person.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/company/company_records.hpp"
#include "brain/company/rhythm_records.hpp"
#include "common/result.hpp"

namespace cvn::company {

inline constexpr std::size_t kPeriodFocusLimit = 12;

bool period_status_change_allowed(PeriodStatus from, PeriodStatus to);

struct PeriodOpening {
  std::string id;                      // the period that is now open
  std::vector<std::string> closed_ids; // older periods of the kind it closed
  bool created = false;
};

// Opens (or finds) the period of `kind` and `key`: refused with "the {kind}
// period {key} is already {status}" when that period is closed or cancelled;
// otherwise older open or reviewing periods of the kind are closed, a planned
// period is opened (the snapshot kept unless it has one) and an open one is
// left alone, or a new open period with `new_id` is appended.
Result<PeriodOpening> open_company_period(std::vector<OperatingPeriod>& periods, PeriodKind kind,
                                          std::string_view key, std::uint64_t start_at, std::uint64_t end_at,
                                          const std::vector<ProgressMark>& snapshot, std::string_view new_id,
                                          std::uint64_t now_ms);
// Refused with "a {kind} period cannot go from {from} to {to}".
Status set_period_status(OperatingPeriod& period, PeriodStatus to, std::uint64_t now_ms);
// Only an open or reviewing period; refused with "the {kind} period is {status}".
Status set_period_paused(OperatingPeriod& period, bool paused, std::uint64_t now_ms);
// The first 12 distinct ids of unfinished work items become the period's
// priority work; gives that list. Open or reviewing periods only.
Result<std::vector<std::string>> set_period_focus(OperatingPeriod& period, const std::vector<std::string>& ids,
                                                  const std::vector<CompanyWorkItem>& items, std::uint64_t now_ms);
// Resolves (or dismisses) an open decision; the resolution is the note
// (collapsed, 300 characters) or the new status word. Refused with
// "decision {id} is already {status}".
Status settle_company_decision(CompanyDecisionItem& decision, bool dismiss, std::optional<std::string_view> note,
                               std::uint64_t now_ms);

}  // namespace cvn::company
