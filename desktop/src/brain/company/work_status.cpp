#include "brain/company/work_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brain/cognitive/goal_status.hpp"

namespace cvn::company {
using cognitive::move_goal_status;

bool work_item_status_change_allowed(WorkItemStatus from, WorkItemStatus to) {
  using W = WorkItemStatus;
  if (from == to) return true;
  switch (from) {
    case W::backlog: return to == W::ready || to == W::cancelled;
    case W::ready: return to == W::in_progress || to == W::blocked || to == W::cancelled;
    case W::in_progress:
      return to == W::waiting_approval || to == W::blocked || to == W::completed || to == W::failed ||
             to == W::cancelled;
    case W::waiting_approval: return to == W::in_progress || to == W::blocked || to == W::cancelled;
    case W::blocked: return to == W::ready || to == W::in_progress || to == W::failed || to == W::cancelled;
    case W::completed:
    case W::failed:
    case W::cancelled: return false;
  }
  return false;
}

Status set_company_goal_status(CompanyGoal& goal, GoalStatus to, std::uint64_t now_ms,
                               std::optional<std::string_view> reason) {
  bool moved = false;
  return move_goal_status(goal, to, now_ms, reason, "goal", moved);
}

Status set_company_objective_status(CompanyObjective& objective, GoalStatus to, std::uint64_t now_ms,
                                    std::optional<std::string_view> reason) {
  bool moved = false;
  return move_goal_status(objective, to, now_ms, reason, "objective", moved);
}

Status set_company_project_status(CompanyProject& project, GoalStatus to, std::uint64_t now_ms,
                                  std::optional<std::string_view> reason) {
  bool moved = false;
  if (auto st = move_goal_status(project, to, now_ms, reason, "project", moved); !st) return st;
  if (!moved) return {};
  project.awaiting_review = false;
  if (to == GoalStatus::active && !project.started_at) project.started_at = now_ms;
  if (to == GoalStatus::completed) project.completed_at = now_ms;
  return {};
}

Status set_work_item_status(CompanyWorkItem& item, WorkItemStatus to, std::uint64_t now_ms) {
  if (item.status == to) return {};
  if (!work_item_status_change_allowed(item.status, to))
    return fail(fmt::format("a {} work item cannot become {}", to_string(item.status), to_string(to)));
  item.status = to;
  item.updated_at = now_ms;
  if (work_item_status_closed(to)) item.completion_seq += 1;
  if (to == WorkItemStatus::backlog || to == WorkItemStatus::ready) {
    if (item.cognitive_goal_id) {
      auto& linked = item.linked_goal_ids;
      if (std::find(linked.begin(), linked.end(), *item.cognitive_goal_id) == linked.end())
        linked.push_back(*item.cognitive_goal_id);
      item.cognitive_goal_id.reset();
    }
    item.execution_id.reset();
  }
  return {};
}

std::vector<std::string> close_project_work_items(std::string_view project_id, std::vector<CompanyWorkItem>& items,
                                                  std::uint64_t now_ms) {
  std::vector<std::string> goals;
  for (auto& item : items) {
    if (item.project_id != project_id) continue;
    if (item.cognitive_goal_id) goals.push_back(*item.cognitive_goal_id);
    (void)set_work_item_status(item, WorkItemStatus::cancelled, now_ms);  // final items stay as they are
  }
  return goals;
}

namespace {
template <class Pred>
std::vector<std::string> cancel_projects_where(std::vector<CompanyProject>& projects, std::uint64_t now_ms,
                                               Pred pred) {
  std::vector<std::string> ids;
  for (auto& p : projects) {
    if (!pred(p)) continue;
    (void)set_company_project_status(p, GoalStatus::cancelled, now_ms);
    ids.push_back(p.id);
  }
  return ids;
}

std::vector<std::string> close_work_of_projects(const std::vector<std::string>& project_ids,
                                                std::vector<CompanyWorkItem>& items, std::uint64_t now_ms) {
  std::vector<std::string> goals;
  for (const auto& id : project_ids) {
    auto more = close_project_work_items(id, items, now_ms);
    goals.insert(goals.end(), more.begin(), more.end());
  }
  return goals;
}
}  // namespace

std::vector<std::string> cancel_goal_projects(std::string_view goal_id, std::vector<CompanyProject>& projects,
                                              std::uint64_t now_ms) {
  return cancel_projects_where(projects, now_ms, [&](const CompanyProject& p) { return p.goal_id == goal_id; });
}

std::vector<std::string> cancel_objective_projects(std::string_view objective_id,
                                                   std::vector<CompanyProject>& projects, std::uint64_t now_ms) {
  return cancel_projects_where(projects, now_ms,
                               [&](const CompanyProject& p) { return p.objective_id == objective_id; });
}

std::vector<std::string> cancel_goal_cascade(std::string_view goal_id, std::vector<CompanyObjective>& objectives,
                                             std::vector<CompanyProject>& projects,
                                             std::vector<CompanyWorkItem>& items, std::uint64_t now_ms) {
  for (auto& o : objectives)
    if (o.company_goal_id == goal_id) (void)set_company_objective_status(o, GoalStatus::cancelled, now_ms);
  return close_work_of_projects(cancel_goal_projects(goal_id, projects, now_ms), items, now_ms);
}

std::vector<std::string> close_objective_cascade(std::string_view objective_id, std::vector<CompanyProject>& projects,
                                                 std::vector<CompanyWorkItem>& items, std::uint64_t now_ms) {
  return close_work_of_projects(cancel_objective_projects(objective_id, projects, now_ms), items, now_ms);
}

}  // namespace cvn::company
