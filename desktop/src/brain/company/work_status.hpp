#pragma once
// The statuses of company goals, objectives, projects and work items: the
// allowed moves, what each move changes besides the status, and the cascades
// that close everything below a goal, objective or project. Every operation
// changes records in place; a refused move leaves the record unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/company/company_records.hpp"
#include "common/result.hpp"

namespace cvn::company {

// The work item move table (a move to the current status is always allowed).
bool work_item_status_change_allowed(WorkItemStatus from, WorkItemStatus to);

// Refusals: "a {from} goal cannot become {to}" ("objective", "project").
// To active clears the blocked reason (a project also gets `startedAt` once);
// to blocked stores the reason collapsed to 200 characters, or clears it; a
// project loses `awaitingReview` on every move and gets `completedAt` when
// completed.
Status set_company_goal_status(CompanyGoal& goal, GoalStatus to, std::uint64_t now_ms,
                               std::optional<std::string_view> reason = {});
Status set_company_objective_status(CompanyObjective& objective, GoalStatus to, std::uint64_t now_ms,
                                    std::optional<std::string_view> reason = {});
Status set_company_project_status(CompanyProject& project, GoalStatus to, std::uint64_t now_ms,
                                  std::optional<std::string_view> reason = {});
// Refusal: "a {from} work item cannot become {to}". Into a final status
// counts `completionSeq` up; back to backlog or ready hands the cognitive
// goal over to `linkedGoalIds` and clears `executionId`.
Status set_work_item_status(CompanyWorkItem& item, WorkItemStatus to, std::uint64_t now_ms);

// The cascades give the ids of the cognitive goals that were running the
// closed work, for the caller to close; they do not touch the goal,
// objective or project itself.
std::vector<std::string> close_project_work_items(std::string_view project_id, std::vector<CompanyWorkItem>& items,
                                                  std::uint64_t now_ms);
std::vector<std::string> cancel_goal_projects(std::string_view goal_id, std::vector<CompanyProject>& projects,
                                              std::uint64_t now_ms);
std::vector<std::string> cancel_objective_projects(std::string_view objective_id,
                                                   std::vector<CompanyProject>& projects, std::uint64_t now_ms);
std::vector<std::string> cancel_goal_cascade(std::string_view goal_id, std::vector<CompanyObjective>& objectives,
                                             std::vector<CompanyProject>& projects,
                                             std::vector<CompanyWorkItem>& items, std::uint64_t now_ms);
std::vector<std::string> close_objective_cascade(std::string_view objective_id, std::vector<CompanyProject>& projects,
                                                 std::vector<CompanyWorkItem>& items, std::uint64_t now_ms);

}  // namespace cvn::company
