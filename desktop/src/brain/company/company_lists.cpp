#include "brain/company/company_lists.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "brain/cognitive/record_lists.hpp"
#include "brain/company/kpi_values.hpp"
#include "brain/company/list_caps.hpp"
#include "brain/company/work_status.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "store/typed_update.hpp"

namespace cvn::company {

using cognitive::prune_oldest;
using store::JsonStore;

// ---------------------------------------------------------------- retention

namespace {
template <class T>
bool closed_status(const T& r) {
  return goal_status_closed(r.status);
}
}  // namespace

std::vector<CompanyKpi> limit_company_list(std::vector<CompanyKpi> list) {
  return cap_company_kpis(std::move(list), kCompanyKpisLimit);
}
std::vector<CompanyGoal> limit_company_list(std::vector<CompanyGoal> list) {
  return prune_oldest(
      std::move(list), kCompanyGoalsLimit, [](const CompanyGoal& g) { return g.updated_at; },
      closed_status<CompanyGoal>);
}
std::vector<CompanyEvent> limit_company_list(std::vector<CompanyEvent> list) {
  return prune_oldest(
      std::move(list), kCompanyEventsLimit, [](const CompanyEvent& e) { return e.at; },
      [](const CompanyEvent&) { return true; });
}
std::vector<OperatingPeriod> limit_company_list(std::vector<OperatingPeriod> list) {
  return prune_oldest(
      std::move(list), kCompanyPeriodsLimit, [](const OperatingPeriod& p) { return p.start_at; },
      [](const OperatingPeriod& p) { return p.status == PeriodStatus::closed || p.status == PeriodStatus::cancelled; });
}
std::vector<CompanyProject> limit_company_list(std::vector<CompanyProject> list) {
  return prune_oldest(
      std::move(list), kCompanyProjectsLimit, [](const CompanyProject& p) { return p.updated_at; },
      closed_status<CompanyProject>);
}
std::vector<CompanyObjective> limit_company_list(std::vector<CompanyObjective> list) {
  return prune_oldest(
      std::move(list), kCompanyObjectivesLimit, [](const CompanyObjective& o) { return o.updated_at; },
      closed_status<CompanyObjective>);
}
std::vector<CompanyWorkItem> limit_company_list(std::vector<CompanyWorkItem> list) {
  return cap_company_work_items(std::move(list), kCompanyWorkItemsLimit);
}
std::vector<CompanyDecisionItem> limit_company_list(std::vector<CompanyDecisionItem> list) {
  return prune_oldest(
      std::move(list), kCompanyDecisionsLimit, [](const CompanyDecisionItem& d) { return d.created_at; },
      [](const CompanyDecisionItem& d) { return d.status == DecisionStatus::resolved; });
}
std::vector<CompanyDepartment> limit_company_list(std::vector<CompanyDepartment> list) {
  if (list.size() > kCompanyDepartmentsLimit) list.resize(kCompanyDepartmentsLimit);
  return list;
}
std::vector<CompanyOverheadCall> limit_company_list(std::vector<CompanyOverheadCall> list) {
  if (list.size() > kCompanyCostLedgerLimit)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kCompanyCostLedgerLimit));
  return list;
}

namespace {

template <class T>
auto list_form() {
  return cognitive::limited_list_form<T>([](std::vector<T> v) { return limit_company_list(std::move(v)); });
}

template <class T, class Mutation>
void update_list(JsonStore& store, std::string_view key, Mutation&& mutate) {
  store::write_local_key_and_notify(store, key, list_form<T>(), std::forward<Mutation>(mutate));
}

template <class T, class Mutation>
void update_list_quietly(JsonStore& store, std::string_view key, Mutation&& mutate) {
  store::update_local_key(store, key, list_form<T>(), std::forward<Mutation>(mutate));
}

template <class T>
T* find_id(std::vector<T>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
  return it == list.end() ? nullptr : &*it;
}

std::optional<double> mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

// ---------------------------------------------------------------- roll-up

std::optional<double> project_progress(std::string_view project_id, const std::vector<CompanyWorkItem>& items) {
  std::size_t all = 0;
  std::size_t done = 0;
  for (const auto& w : items) {
    if (w.project_id != project_id) continue;
    ++all;
    if (w.status == WorkItemStatus::completed) ++done;
  }
  if (all == 0) return std::nullopt;
  return 100.0 * static_cast<double>(done) / static_cast<double>(all);
}

std::optional<double> objective_progress(std::string_view objective_id, const std::vector<CompanyProject>& projects,
                                         const std::vector<CompanyWorkItem>& items) {
  std::vector<double> values;
  for (const auto& p : projects) {
    if (p.objective_id != objective_id || p.status == GoalStatus::cancelled) continue;
    if (auto v = project_progress(p.id, items)) values.push_back(*v);
  }
  return mean(values);
}

std::optional<double> goal_progress(std::string_view goal_id, const std::vector<CompanyObjective>& objectives,
                                    const std::vector<CompanyProject>& projects,
                                    const std::vector<CompanyWorkItem>& items) {
  std::vector<double> values;
  for (const auto& o : objectives) {
    if (o.company_goal_id != goal_id || o.status == GoalStatus::cancelled) continue;
    if (auto v = objective_progress(o.id, projects, items)) values.push_back(*v);
  }
  return mean(values);
}

// ---------------------------------------------------------------- companyKpis

void replace_stored_kpis(JsonStore& store, std::vector<CompanyKpi> kpis) {
  update_list<CompanyKpi>(store, kCompanyKpisKey, [&](std::vector<CompanyKpi>& list) { list = std::move(kpis); });
}

void append_stored_kpi(JsonStore& store, CompanyKpi kpi) {
  update_list<CompanyKpi>(store, kCompanyKpisKey, [&](std::vector<CompanyKpi>& list) { list.push_back(std::move(kpi)); });
}

std::optional<CompanyKpi> record_stored_kpi_value(JsonStore& store, std::string_view id, double value,
                                                  KpiSource source, std::optional<std::string_view> evidence,
                                                  std::uint64_t now_ms) {
  std::optional<CompanyKpi> out;
  update_list<CompanyKpi>(store, kCompanyKpisKey, [&](std::vector<CompanyKpi>& list) {
    if (auto* k = find_id(list, id)) {
      record_kpi_value(*k, value, source, evidence, now_ms);
      out = *k;
    }
  });
  return out;
}

std::optional<CompanyKpi> set_stored_kpi_metric_key(JsonStore& store, std::string_view id,
                                                    std::optional<std::string> metric_key) {
  std::optional<CompanyKpi> out;
  update_list<CompanyKpi>(store, kCompanyKpisKey, [&](std::vector<CompanyKpi>& list) {
    if (auto* k = find_id(list, id)) {
      k->metric_key = std::move(metric_key);
      out = *k;
    }
  });
  return out;
}

// ---------------------------------------------------------------- companyGoals

void append_stored_goal(JsonStore& store, CompanyGoal goal) {
  update_list<CompanyGoal>(store, kCompanyGoalsKey,
                           [&](std::vector<CompanyGoal>& list) { list.push_back(std::move(goal)); });
}

namespace {
std::optional<Result<CompanyGoal>> move_stored_goal(JsonStore& store, std::string_view id, GoalStatus to,
                                                    std::uint64_t now_ms) {
  std::optional<Result<CompanyGoal>> out;
  update_list<CompanyGoal>(store, kCompanyGoalsKey, [&](std::vector<CompanyGoal>& list) {
    if (auto* g = find_id(list, id)) {
      if (auto st = set_company_goal_status(*g, to, now_ms); st)
        out = *g;
      else
        out = Result<CompanyGoal>(fail(st.error()));
    }
  });
  return out;
}
}  // namespace

std::optional<Result<CompanyGoal>> cancel_stored_goal(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  return move_stored_goal(store, id, GoalStatus::cancelled, now_ms);
}

std::optional<Result<CompanyGoal>> activate_stored_goal(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  return move_stored_goal(store, id, GoalStatus::active, now_ms);
}

void recompute_stored_goals(JsonStore& store, const std::vector<CompanyObjective>& objectives,
                            const std::vector<CompanyProject>& projects, const std::vector<CompanyWorkItem>& items,
                            const std::vector<CompanyKpi>& kpis) {
  update_list<CompanyGoal>(store, kCompanyGoalsKey, [&](std::vector<CompanyGoal>& list) {
    for (auto& g : list) {
      g.progress = goal_progress(g.id, objectives, projects, items);
      g.linked_kpi_ids.clear();
      for (const auto& k : kpis)
        if (k.goal_id == g.id) g.linked_kpi_ids.push_back(k.id);
      g.linked_project_ids.clear();
      for (const auto& p : projects)
        if (p.goal_id == g.id) g.linked_project_ids.push_back(p.id);
    }
  });
}

// ---------------------------------------------------------------- companyEvents

void replace_stored_events(JsonStore& store, std::vector<CompanyEvent> events) {
  update_list_quietly<CompanyEvent>(store, kCompanyEventsKey,
                                    [&](std::vector<CompanyEvent>& list) { list = std::move(events); });
}

bool add_stored_event(JsonStore& store, CompanyEvent event) {
  bool added = false;
  update_list_quietly<CompanyEvent>(store, kCompanyEventsKey, [&](std::vector<CompanyEvent>& list) {
    if (std::any_of(list.begin(), list.end(), [&](const CompanyEvent& e) { return e.dedup_key == event.dedup_key; }))
      return;
    list.push_back(std::move(event));
    added = true;
  });
  return added;
}

// ---------------------------------------------------------------- companyPeriods

void record_stored_closing_review(JsonStore& store, std::string_view id, PeriodReview review,
                                  std::optional<std::string> snapshot_id, std::uint64_t now_ms) {
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    auto* p = find_id(list, id);
    if (!p) return;
    p->closing_review = std::move(review);
    if (snapshot_id) p->review_snapshot_id = std::move(snapshot_id);
    if (p->status == PeriodStatus::open) (void)set_period_status(*p, PeriodStatus::reviewing, now_ms);
    p->updated_at = now_ms;
  });
}

void record_stored_morning_plan(JsonStore& store, std::string_view id, MorningPlan plan, std::uint64_t now_ms) {
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    if (auto* p = find_id(list, id)) {
      p->morning_plan = std::move(plan);
      p->updated_at = now_ms;
    }
  });
}

std::optional<Result<std::vector<std::string>>> set_stored_period_focus(JsonStore& store, std::string_view id,
                                                                        const std::vector<std::string>& work_ids,
                                                                        const std::vector<CompanyWorkItem>& items,
                                                                        std::uint64_t now_ms) {
  std::optional<Result<std::vector<std::string>>> out;
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    if (auto* p = find_id(list, id)) out = set_period_focus(*p, work_ids, items, now_ms);
  });
  return out;
}

Result<PeriodOpening> open_stored_period(JsonStore& store, PeriodKind kind, std::string_view key,
                                         std::uint64_t start_at, std::uint64_t end_at,
                                         const std::vector<ProgressMark>& snapshot, std::string_view new_id,
                                         std::uint64_t now_ms) {
  Result<PeriodOpening> out = fail(std::string());
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    out = open_company_period(list, kind, key, start_at, end_at, snapshot, new_id, now_ms);
  });
  return out;
}

std::optional<std::string> close_stored_period(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  std::optional<std::string> refusal;
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    if (auto* p = find_id(list, id))
      if (auto st = set_period_status(*p, PeriodStatus::closed, now_ms); !st) refusal = st.error();
  });
  return refusal;
}

std::optional<std::string> pause_stored_period(JsonStore& store, std::string_view id, bool paused,
                                               std::uint64_t now_ms) {
  std::optional<std::string> refusal;
  update_list<OperatingPeriod>(store, kCompanyPeriodsKey, [&](std::vector<OperatingPeriod>& list) {
    if (auto* p = find_id(list, id))
      if (auto st = set_period_paused(*p, paused, now_ms); !st) refusal = st.error();
  });
  return refusal;
}

// ---------------------------------------------------------------- companyProjects

void replace_stored_projects(JsonStore& store, std::vector<CompanyProject> projects) {
  update_list<CompanyProject>(store, kCompanyProjectsKey,
                              [&](std::vector<CompanyProject>& list) { list = std::move(projects); });
}

bool start_stored_project(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  bool started = false;
  update_list<CompanyProject>(store, kCompanyProjectsKey, [&](std::vector<CompanyProject>& list) {
    auto* p = find_id(list, id);
    if (p && p->status == GoalStatus::proposed)
      started = static_cast<bool>(set_company_project_status(*p, GoalStatus::active, now_ms));
  });
  return started;
}

void recompute_stored_projects(JsonStore& store, const std::vector<CompanyWorkItem>& items) {
  update_list<CompanyProject>(store, kCompanyProjectsKey, [&](std::vector<CompanyProject>& list) {
    for (auto& p : list) p.progress = project_progress(p.id, items);
  });
}

std::optional<Result<CompanyProject>> move_stored_project(JsonStore& store, std::string_view id, GoalStatus to,
                                                          std::optional<std::string_view> reason,
                                                          std::uint64_t now_ms) {
  std::optional<Result<CompanyProject>> out;
  update_list<CompanyProject>(store, kCompanyProjectsKey, [&](std::vector<CompanyProject>& list) {
    auto* p = find_id(list, id);
    if (!p) return;
    if (auto st = set_company_project_status(*p, to, now_ms, reason); !st) {
      out = Result<CompanyProject>(fail(st.error()));
      return;
    }
    p->awaiting_review = false;
    out = *p;
  });
  return out;
}

void upsert_stored_projects(JsonStore& store, std::vector<CompanyProject> projects) {
  update_list<CompanyProject>(store, kCompanyProjectsKey, [&](std::vector<CompanyProject>& list) {
    cognitive::upsert_by_id(list, std::move(projects));
  });
}

// ---------------------------------------------------------------- companyObjectives

void replace_stored_objectives(JsonStore& store, std::vector<CompanyObjective> objectives) {
  update_list<CompanyObjective>(store, kCompanyObjectivesKey,
                                [&](std::vector<CompanyObjective>& list) { list = std::move(objectives); });
}

void start_stored_objective(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  update_list<CompanyObjective>(store, kCompanyObjectivesKey, [&](std::vector<CompanyObjective>& list) {
    auto* o = find_id(list, id);
    if (o && o->status == GoalStatus::proposed) (void)set_company_objective_status(*o, GoalStatus::active, now_ms);
  });
}

void recompute_stored_objectives(JsonStore& store, const std::vector<CompanyProject>& projects,
                                 const std::vector<CompanyWorkItem>& items) {
  update_list<CompanyObjective>(store, kCompanyObjectivesKey, [&](std::vector<CompanyObjective>& list) {
    for (auto& o : list) {
      o.progress = objective_progress(o.id, projects, items);
      o.linked_project_ids.clear();
      for (const auto& p : projects)
        if (p.objective_id == o.id) o.linked_project_ids.push_back(p.id);
    }
  });
}

std::optional<Result<CompanyObjective>> move_stored_objective(JsonStore& store, std::string_view id, GoalStatus to,
                                                              std::optional<std::string_view> reason,
                                                              std::uint64_t now_ms) {
  std::optional<Result<CompanyObjective>> out;
  update_list<CompanyObjective>(store, kCompanyObjectivesKey, [&](std::vector<CompanyObjective>& list) {
    auto* o = find_id(list, id);
    if (!o) return;
    if (auto st = set_company_objective_status(*o, to, now_ms, reason); st)
      out = *o;
    else
      out = Result<CompanyObjective>(fail(st.error()));
  });
  return out;
}

// ---------------------------------------------------------------- companyWorkItems

void replace_stored_work_items(JsonStore& store, std::vector<CompanyWorkItem> items) {
  update_list<CompanyWorkItem>(store, kCompanyWorkItemsKey,
                               [&](std::vector<CompanyWorkItem>& list) { list = std::move(items); });
}

bool hand_stored_work_item_to_cognition(JsonStore& store, std::string_view id, std::string_view cognitive_goal_id,
                                        std::uint64_t now_ms) {
  bool handed = false;
  update_list<CompanyWorkItem>(store, kCompanyWorkItemsKey, [&](std::vector<CompanyWorkItem>& list) {
    auto* w = find_id(list, id);
    if (!w || w->status != WorkItemStatus::ready || w->cognitive_goal_id) return;
    w->cognitive_goal_id = std::string(cognitive_goal_id);
    auto& linked = w->linked_goal_ids;
    if (std::find(linked.begin(), linked.end(), cognitive_goal_id) == linked.end())
      linked.emplace_back(cognitive_goal_id);
    (void)set_work_item_status(*w, WorkItemStatus::in_progress, now_ms);
    handed = true;
  });
  return handed;
}

void block_stored_work_item(JsonStore& store, std::string_view id, std::uint64_t now_ms) {
  update_list<CompanyWorkItem>(store, kCompanyWorkItemsKey, [&](std::vector<CompanyWorkItem>& list) {
    if (auto* w = find_id(list, id)) {
      (void)set_work_item_status(*w, WorkItemStatus::blocked, now_ms);
      w->updated_at = now_ms;
    }
  });
}

void upsert_stored_work_items(JsonStore& store, std::vector<CompanyWorkItem> items) {
  update_list<CompanyWorkItem>(store, kCompanyWorkItemsKey, [&](std::vector<CompanyWorkItem>& list) {
    cognitive::upsert_by_id(list, std::move(items));
  });
}

// ---------------------------------------------------------------- companyDecisions

std::optional<DecisionSettlement> settle_stored_decision(JsonStore& store, std::string_view id, bool dismiss,
                                                         std::optional<std::string_view> note, std::uint64_t now_ms) {
  std::optional<DecisionSettlement> out;
  update_list<CompanyDecisionItem>(store, kCompanyDecisionsKey, [&](std::vector<CompanyDecisionItem>& list) {
    auto* d = find_id(list, id);
    if (!d) return;
    DecisionSettlement s;
    s.title = d->title;
    if (auto st = settle_company_decision(*d, dismiss, note, now_ms); !st) s.refusal = st.error();
    out = std::move(s);
  });
  return out;
}

// ---------------------------------------------------------------- companyDepartments

std::string department_id_for(std::string_view name) {
  std::string id = "cd_";
  for (char c : common::collapse_whitespace(name, 40))
    id.push_back(c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return id;
}

CompanyDepartment department_from_seed(const DepartmentSeed& seed) {
  CompanyDepartment d;
  d.id = department_id_for(seed.name);
  d.name = seed.name;
  d.purpose = seed.purpose;
  d.responsibilities = seed.responsibilities;
  d.enabled = true;
  d.default_agent_ids = seed.default_agent_ids;
  d.default_scope = {"agent", "workflow", "longtask"};
  return d;
}

void add_stored_departments(JsonStore& store, const std::vector<DepartmentSeed>& seeds) {
  update_list<CompanyDepartment>(store, kCompanyDepartmentsKey, [&](std::vector<CompanyDepartment>& list) {
    for (const auto& seed : seeds) list.push_back(department_from_seed(seed));
  });
}

std::optional<CompanyDepartment> set_stored_department_enabled(JsonStore& store, std::string_view id, bool enabled) {
  std::optional<CompanyDepartment> out;
  update_list<CompanyDepartment>(store, kCompanyDepartmentsKey, [&](std::vector<CompanyDepartment>& list) {
    if (auto* d = find_id(list, id)) {
      d->enabled = enabled;
      out = *d;
    }
  });
  return out;
}

// ---------------------------------------------------------------- companyCostLedger

void append_stored_overhead_call(JsonStore& store, CompanyOverheadCall call) {
  store.update_local_raw(kCompanyCostLedgerKey,
                         [&](const boost::json::value* stored) -> std::optional<boost::json::value> {
                           auto list = cognitive::read_record_list<CompanyOverheadCall>(stored);
                           const std::string id = call.call_id();
                           if (std::any_of(list.begin(), list.end(),
                                           [&](const CompanyOverheadCall& c) { return c.call_id() == id; }))
                             return std::nullopt;  // already booked: leave the stored value as it is
                           list.push_back(std::move(call));
                           return store::build_list_doc(limit_company_list(std::move(list)));
                         });
}

// ---------------------------------------------------------------- companyProfile

namespace {

// Absent: the default profile; unreadable: the default profile with
// `unreadable_version`.
struct ProfileForm {
  std::uint32_t unreadable_version = 1;
  using type = CompanyProfile;
  type read(const boost::json::value* v) const {
    if (!v) return CompanyProfile{};
    if (auto p = parse_company_profile(*v)) return std::move(*p);
    CompanyProfile blank;
    blank.version = unreadable_version;
    return blank;
  }
  boost::json::value write(type&& t) const { return write_record(t); }
};

template <class Mutation>
void update_profile(JsonStore& store, Mutation&& mutate, std::uint32_t unreadable_version = 1) {
  store::write_local_key_and_notify(store, kCompanyProfileKey, ProfileForm{unreadable_version},
                                    std::forward<Mutation>(mutate));
}

std::optional<std::string> optional_text(const std::optional<std::string>& given, std::size_t limit) {
  if (!given) return std::nullopt;
  auto text = common::collapse_whitespace(*given, limit);
  if (text.empty()) return std::nullopt;
  return text;
}

void set_text(std::string& field, const std::optional<std::string>& given, std::size_t limit) {
  if (given) field = common::collapse_whitespace(*given, limit);
}

}  // namespace

void mark_stored_company_review(JsonStore& store, std::uint64_t now_ms) {
  update_profile(store, [&](CompanyProfile& p) { p.last_review_at = now_ms; });
}

void set_stored_id_seq(JsonStore& store, std::uint64_t id_seq) {
  update_profile(store, [&](CompanyProfile& p) { p.id_seq = id_seq; });
}

std::string next_company_id(JsonStore& store, std::string_view prefix) {
  std::uint64_t n = 0;
  update_profile(
      store, [&](CompanyProfile& p) { n = ++p.id_seq; }, 0);
  return std::string(prefix) + std::to_string(n);
}

void set_stored_profile_texts(JsonStore& store, const ProfileTexts& texts, std::uint64_t now_ms) {
  update_profile(store, [&](CompanyProfile& p) {
    set_text(p.name, texts.name, 200);
    set_text(p.description, texts.description, 2000);
    set_text(p.mission, texts.mission, 1000);
    p.vision = optional_text(texts.vision, 1000);
    if (texts.operating_principles) {
      p.operating_principles.clear();
      for (const auto& line : *texts.operating_principles) {
        if (p.operating_principles.size() == 12) break;
        p.operating_principles.push_back(common::collapse_whitespace(line, 300));
      }
    }
    p.primary_market = optional_text(texts.primary_market, 200);
    set_text(p.products_services, texts.products_services, 1000);
    p.current_stage = optional_text(texts.current_stage, 200);
    if (p.id.empty()) {
      p.id = "company";
      p.created_at = now_ms;
    }
    p.updated_at = now_ms;
  });
}

}  // namespace cvn::company
