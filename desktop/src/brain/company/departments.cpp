#include "brain/company/departments.hpp"

#include <algorithm>

#include "brain/cognitive/record_lists.hpp"
#include "store/typed_update.hpp"

namespace cvn::company {
namespace {

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Those of `wanted` that `names` holds, in the order of `wanted`.
std::vector<std::string> pick(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  std::vector<std::string> out;
  for (auto w : wanted)
    if (holds(names, w)) out.emplace_back(w);
  return out;
}

}  // namespace

std::vector<DepartmentSeed> company_department_seeds(const std::vector<std::string>& delegable) {
  std::vector<std::string> d;
  if (holds(delegable, "general"))
    d = {"general"};
  else if (!delegable.empty())
    d = {delegable.front()};
  auto p = pick(delegable, {"plan", "general"});
  auto e = pick(delegable, {"build", "explore"});
  if (p.empty()) p = d;
  if (e.empty()) e = d;
  return {
      {"Executive & Management", "Company-wide direction and review.", {"Owns strategic goals", "Requests reviews"}, d},
      {"Product", "Turns goals into a concrete plan.", {"Objectives and success criteria", "Prioritizes work"}, p},
      {"Engineering", "Builds and verifies technical work.", {"Implementation", "Verification"}, e},
      {"Marketing", "Positioning, content and outreach.", {"Content", "Campaigns"}, d},
      {"Sales", "Pipeline and customer-facing work.", {"Outreach", "Proposals"}, d},
      {"Operations", "Day-to-day execution and support.", {"Process", "Support"}, d},
      {"Finance & Analysis", "Budgets, KPIs and reporting.", {"Analysis", "Reporting"}, d},
  };
}

void ensure_company_departments(store::JsonStore& store,
                                const std::function<std::vector<std::string>()>& delegable_agents) {
  const bool seeded = store::read_local_key_with(store, kCompanyDepartmentsKey, [](const boost::json::value* v) {
    return !cognitive::read_record_list<CompanyDepartment>(v).empty();
  });
  if (seeded) return;
  const auto seeds = company_department_seeds(delegable_agents());
  // The registry is read outside the store's lock; the list is checked again
  // under it so that two callers never seed twice.
  store::write_local_key_and_notify(
      store, kCompanyDepartmentsKey,
      cognitive::limited_list_form<CompanyDepartment>(
          [](std::vector<CompanyDepartment> v) { return limit_company_list(std::move(v)); }),
      [&](std::vector<CompanyDepartment>& list) {
        if (!list.empty()) return;
        for (const auto& seed : seeds) list.push_back(department_from_seed(seed));
      });
}

Result<boost::json::object> set_department_enabled(store::JsonStore& store, std::string_view id, bool enabled) {
  auto d = set_stored_department_enabled(store, id, enabled);
  if (!d) return fail("no such department: " + std::string(id));
  return write_company_department_json(*d);
}

boost::json::object write_company_department_json(const CompanyDepartment& department) {
  auto v = write_record(department);
  if (auto* o = v.if_object()) return std::move(*o);
  return {};
}

}  // namespace cvn::company
