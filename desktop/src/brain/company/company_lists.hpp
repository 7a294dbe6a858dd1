#pragma once
// The company runtime's keys in the store's local area: ten record lists
// (each written as a list document after its retention limit) and the
// profile. Each member below is one typed update under the store's lock and
// raises "storage-changed" unless marked quiet. Members that look an item up
// by id do nothing and hand back nothing when no item has that id.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/company/company_records.hpp"
#include "brain/company/periods.hpp"
#include "brain/company/rhythm_records.hpp"
#include "common/result.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::company {

inline constexpr std::string_view kCompanyProfileKey = "companyProfile";
inline constexpr std::string_view kCompanyKpisKey = "companyKpis";
inline constexpr std::string_view kCompanyGoalsKey = "companyGoals";
inline constexpr std::string_view kCompanyEventsKey = "companyEvents";
inline constexpr std::string_view kCompanyPeriodsKey = "companyPeriods";
inline constexpr std::string_view kCompanyProjectsKey = "companyProjects";
inline constexpr std::string_view kCompanyObjectivesKey = "companyObjectives";
inline constexpr std::string_view kCompanyWorkItemsKey = "companyWorkItems";
inline constexpr std::string_view kCompanyDecisionsKey = "companyDecisions";
inline constexpr std::string_view kCompanyDepartmentsKey = "companyDepartments";
inline constexpr std::string_view kCompanyCostLedgerKey = "companyCostLedger";

inline constexpr std::size_t kCompanyKpisLimit = 300;
inline constexpr std::size_t kCompanyGoalsLimit = 100;
inline constexpr std::size_t kCompanyEventsLimit = 500;
inline constexpr std::size_t kCompanyPeriodsLimit = 80;
inline constexpr std::size_t kCompanyProjectsLimit = 300;
inline constexpr std::size_t kCompanyObjectivesLimit = 300;
inline constexpr std::size_t kCompanyWorkItemsLimit = 1000;
inline constexpr std::size_t kCompanyDecisionsLimit = 200;
inline constexpr std::size_t kCompanyDepartmentsLimit = 50;
inline constexpr std::size_t kCompanyCostLedgerLimit = 500;

// ---- retention, applied to every write of a list

std::vector<CompanyKpi> limit_company_list(std::vector<CompanyKpi> list);
std::vector<CompanyGoal> limit_company_list(std::vector<CompanyGoal> list);
std::vector<CompanyEvent> limit_company_list(std::vector<CompanyEvent> list);
std::vector<OperatingPeriod> limit_company_list(std::vector<OperatingPeriod> list);
std::vector<CompanyProject> limit_company_list(std::vector<CompanyProject> list);
std::vector<CompanyObjective> limit_company_list(std::vector<CompanyObjective> list);
std::vector<CompanyWorkItem> limit_company_list(std::vector<CompanyWorkItem> list);
std::vector<CompanyDecisionItem> limit_company_list(std::vector<CompanyDecisionItem> list);
std::vector<CompanyDepartment> limit_company_list(std::vector<CompanyDepartment> list);
std::vector<CompanyOverheadCall> limit_company_list(std::vector<CompanyOverheadCall> list);

// ---- progress roll-up (percentages; none without anything to count)

// Completed work items of the project over all of its work items.
std::optional<double> project_progress(std::string_view project_id, const std::vector<CompanyWorkItem>& items);
// Mean over the objective's projects that are not cancelled and have progress.
std::optional<double> objective_progress(std::string_view objective_id, const std::vector<CompanyProject>& projects,
                                         const std::vector<CompanyWorkItem>& items);
// Mean over the goal's objectives that are not cancelled and have progress.
std::optional<double> goal_progress(std::string_view goal_id, const std::vector<CompanyObjective>& objectives,
                                    const std::vector<CompanyProject>& projects,
                                    const std::vector<CompanyWorkItem>& items);

// ---- companyKpis

void replace_stored_kpis(store::JsonStore& store, std::vector<CompanyKpi> kpis);
void append_stored_kpi(store::JsonStore& store, CompanyKpi kpi);
std::optional<CompanyKpi> record_stored_kpi_value(store::JsonStore& store, std::string_view id, double value,
                                                  KpiSource source, std::optional<std::string_view> evidence,
                                                  std::uint64_t now_ms);
std::optional<CompanyKpi> set_stored_kpi_metric_key(store::JsonStore& store, std::string_view id,
                                                    std::optional<std::string> metric_key);

// ---- companyGoals

void append_stored_goal(store::JsonStore& store, CompanyGoal goal);
std::optional<Result<CompanyGoal>> cancel_stored_goal(store::JsonStore& store, std::string_view id,
                                                      std::uint64_t now_ms);
std::optional<Result<CompanyGoal>> activate_stored_goal(store::JsonStore& store, std::string_view id,
                                                        std::uint64_t now_ms);
// Every goal's progress and its linked KPI and project ids, from the lists given.
void recompute_stored_goals(store::JsonStore& store, const std::vector<CompanyObjective>& objectives,
                            const std::vector<CompanyProject>& projects, const std::vector<CompanyWorkItem>& items,
                            const std::vector<CompanyKpi>& kpis);

// ---- companyEvents (quiet)

void replace_stored_events(store::JsonStore& store, std::vector<CompanyEvent> events);
// Appends unless an event with the same dedupKey is stored; true when appended.
bool add_stored_event(store::JsonStore& store, CompanyEvent event);

// ---- companyPeriods

// Stores the review (and the snapshot id when given); an open period moves to reviewing.
void record_stored_closing_review(store::JsonStore& store, std::string_view id, PeriodReview review,
                                  std::optional<std::string> snapshot_id, std::uint64_t now_ms);
void record_stored_morning_plan(store::JsonStore& store, std::string_view id, MorningPlan plan, std::uint64_t now_ms);
std::optional<Result<std::vector<std::string>>> set_stored_period_focus(store::JsonStore& store, std::string_view id,
                                                                        const std::vector<std::string>& work_ids,
                                                                        const std::vector<CompanyWorkItem>& items,
                                                                        std::uint64_t now_ms);
Result<PeriodOpening> open_stored_period(store::JsonStore& store, PeriodKind kind, std::string_view key,
                                         std::uint64_t start_at, std::uint64_t end_at,
                                         const std::vector<ProgressMark>& snapshot, std::string_view new_id,
                                         std::uint64_t now_ms);
// The refusal text, if any.
std::optional<std::string> close_stored_period(store::JsonStore& store, std::string_view id, std::uint64_t now_ms);
std::optional<std::string> pause_stored_period(store::JsonStore& store, std::string_view id, bool paused,
                                               std::uint64_t now_ms);

// ---- companyProjects

void replace_stored_projects(store::JsonStore& store, std::vector<CompanyProject> projects);
// Only a proposed project becomes active; true when it did.
bool start_stored_project(store::JsonStore& store, std::string_view id, std::uint64_t now_ms);
void recompute_stored_projects(store::JsonStore& store, const std::vector<CompanyWorkItem>& items);
std::optional<Result<CompanyProject>> move_stored_project(store::JsonStore& store, std::string_view id,
                                                          GoalStatus to, std::optional<std::string_view> reason,
                                                          std::uint64_t now_ms);
void upsert_stored_projects(store::JsonStore& store, std::vector<CompanyProject> projects);

// ---- companyObjectives

void replace_stored_objectives(store::JsonStore& store, std::vector<CompanyObjective> objectives);
// Only a proposed objective becomes active.
void start_stored_objective(store::JsonStore& store, std::string_view id, std::uint64_t now_ms);
void recompute_stored_objectives(store::JsonStore& store, const std::vector<CompanyProject>& projects,
                                 const std::vector<CompanyWorkItem>& items);
std::optional<Result<CompanyObjective>> move_stored_objective(store::JsonStore& store, std::string_view id,
                                                              GoalStatus to, std::optional<std::string_view> reason,
                                                              std::uint64_t now_ms);

// ---- companyWorkItems

void replace_stored_work_items(store::JsonStore& store, std::vector<CompanyWorkItem> items);
// A ready item without a cognitive goal takes `cognitive_goal_id` and moves to
// in_progress; true when it was handed over.
bool hand_stored_work_item_to_cognition(store::JsonStore& store, std::string_view id,
                                        std::string_view cognitive_goal_id, std::uint64_t now_ms);
// Moves the item to blocked (a refusal is ignored) and stamps it.
void block_stored_work_item(store::JsonStore& store, std::string_view id, std::uint64_t now_ms);
void upsert_stored_work_items(store::JsonStore& store, std::vector<CompanyWorkItem> items);

// ---- companyDecisions

struct DecisionSettlement {
  std::string title;
  std::optional<std::string> refusal;
};
std::optional<DecisionSettlement> settle_stored_decision(store::JsonStore& store, std::string_view id, bool dismiss,
                                                         std::optional<std::string_view> note, std::uint64_t now_ms);

// ---- companyDepartments

struct DepartmentSeed {
  std::string name;
  std::string purpose;
  std::vector<std::string> responsibilities;
  std::vector<std::string> default_agent_ids;
};
// "cd_" and the name collapsed, cut to 40 characters, lower-cased, blanks as "_".
std::string department_id_for(std::string_view name);
// An enabled department with the seed's id, texts and agents and the scope
// "agent", "workflow", "longtask".
CompanyDepartment department_from_seed(const DepartmentSeed& seed);
// Appends one department per seed.
void add_stored_departments(store::JsonStore& store, const std::vector<DepartmentSeed>& seeds);
std::optional<CompanyDepartment> set_stored_department_enabled(store::JsonStore& store, std::string_view id,
                                                               bool enabled);

// ---- companyCostLedger (quiet)

// Appends unless a call with the same callId is stored; then nothing is written.
void append_stored_overhead_call(store::JsonStore& store, CompanyOverheadCall call);

// ---- companyProfile

void mark_stored_company_review(store::JsonStore& store, std::uint64_t now_ms);
void set_stored_id_seq(store::JsonStore& store, std::uint64_t id_seq);
// Raises idSeq and gives prefix and the new number: "ck_" and 7 give "ck_7".
std::string next_company_id(store::JsonStore& store, std::string_view prefix);

// The texts of the profile command; a text not given keeps its stored value,
// except the optional ones, which become absent.
struct ProfileTexts {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mission;
  std::optional<std::string> vision;
  std::optional<std::vector<std::string>> operating_principles;
  std::optional<std::string> primary_market;
  std::optional<std::string> products_services;
  std::optional<std::string> current_stage;
};
void set_stored_profile_texts(store::JsonStore& store, const ProfileTexts& texts, std::uint64_t now_ms);

}  // namespace cvn::company
