#include "brain/company/periods.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace cvn::company {
namespace {
bool period_live(PeriodStatus s) { return s == PeriodStatus::open || s == PeriodStatus::reviewing; }
bool period_final(PeriodStatus s) { return s == PeriodStatus::closed || s == PeriodStatus::cancelled; }
}  // namespace

bool period_status_change_allowed(PeriodStatus from, PeriodStatus to) {
  using P = PeriodStatus;
  if (from == to) return true;
  switch (from) {
    case P::planned: return to == P::open || to == P::cancelled;
    case P::open: return to == P::reviewing || to == P::closed || to == P::cancelled;
    case P::reviewing: return to == P::open || to == P::closed || to == P::cancelled;
    case P::closed:
    case P::cancelled: return false;
  }
  return false;
}

Result<PeriodOpening> open_company_period(std::vector<OperatingPeriod>& periods, PeriodKind kind,
                                          std::string_view key, std::uint64_t start_at, std::uint64_t end_at,
                                          const std::vector<ProgressMark>& snapshot, std::string_view new_id,
                                          std::uint64_t now_ms) {
  const auto same = [&](const OperatingPeriod& p) { return p.kind == kind && p.key == key; };
  for (const auto& p : periods)
    if (same(p) && period_final(p.status))
      return fail(fmt::format("the {} period {} is already {}", to_string(kind), key, to_string(p.status)));

  PeriodOpening out;
  for (auto& p : periods) {
    if (p.kind == kind && p.key != key && p.start_at < start_at && period_live(p.status)) {
      p.status = PeriodStatus::closed;
      p.closed_at = now_ms;
      p.updated_at = now_ms;
      out.closed_ids.push_back(p.id);
    }
  }

  if (auto it = std::find_if(periods.begin(), periods.end(), same); it != periods.end()) {
    if (it->status == PeriodStatus::planned) {
      it->status = PeriodStatus::open;
      it->opened_at = now_ms;
      if (it->progress_at_open.empty()) it->progress_at_open = snapshot;
      it->updated_at = now_ms;
    }
    out.id = it->id;
    return out;
  }

  OperatingPeriod p;
  p.id = std::string(new_id);
  p.kind = kind;
  p.key = std::string(key);
  p.start_at = start_at;
  p.end_at = end_at;
  p.status = PeriodStatus::open;
  p.opened_at = now_ms;
  p.progress_at_open = snapshot;
  p.created_at = now_ms;
  p.updated_at = now_ms;
  periods.push_back(std::move(p));
  out.id = std::string(new_id);
  out.created = true;
  return out;
}

Status set_period_status(OperatingPeriod& period, PeriodStatus to, std::uint64_t now_ms) {
  if (period.status == to) return {};
  if (!period_status_change_allowed(period.status, to))
    return fail(fmt::format("a {} period cannot go from {} to {}", to_string(period.kind), to_string(period.status),
                            to_string(to)));
  period.status = to;
  period.updated_at = now_ms;
  if (period_final(to)) period.closed_at = now_ms;
  if (to == PeriodStatus::open && !period.opened_at) period.opened_at = now_ms;
  return {};
}

namespace {
Status require_live(const OperatingPeriod& period) {
  if (period_live(period.status)) return {};
  return fail(fmt::format("the {} period is {}", to_string(period.kind), to_string(period.status)));
}
}  // namespace

Status set_period_paused(OperatingPeriod& period, bool paused, std::uint64_t now_ms) {
  if (auto st = require_live(period); !st) return st;
  period.paused = paused;
  period.updated_at = now_ms;
  return {};
}

Result<std::vector<std::string>> set_period_focus(OperatingPeriod& period, const std::vector<std::string>& ids,
                                                  const std::vector<CompanyWorkItem>& items, std::uint64_t now_ms) {
  if (auto st = require_live(period); !st) return fail(st.error());
  std::vector<std::string> focus;
  for (const auto& id : ids) {
    if (focus.size() >= kPeriodFocusLimit) break;
    if (std::find(focus.begin(), focus.end(), id) != focus.end()) continue;
    auto it = std::find_if(items.begin(), items.end(), [&](const CompanyWorkItem& w) { return w.id == id; });
    if (it == items.end() || work_item_status_closed(it->status)) continue;
    focus.push_back(id);
  }
  period.priority_work_ids = focus;
  period.updated_at = now_ms;
  return focus;
}

Status settle_company_decision(CompanyDecisionItem& decision, bool dismiss, std::optional<std::string_view> note,
                               std::uint64_t now_ms) {
  if (decision.status != DecisionStatus::open)
    return fail(fmt::format("decision {} is already {}", decision.id, to_string(decision.status)));
  decision.status = dismiss ? DecisionStatus::dismissed : DecisionStatus::resolved;
  decision.resolved_at = now_ms;
  std::string text = note ? common::collapse_whitespace(*note, 300) : std::string();
  decision.resolution = text.empty() ? std::string(to_string(decision.status)) : text;
  decision.updated_at = now_ms;
  return {};
}

}  // namespace cvn::company
