#pragma once
// The company's departments: the seven it starts with, their default agents
// and switching one on or off.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "brain/company/company_lists.hpp"
#include "common/result.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::company {

// The seven seeds in order. `delegable` holds the names of the registry's
// agents that can be delegated to (mode not "primary"), in registry order;
// each department's default agents are chosen from them.
std::vector<DepartmentSeed> company_department_seeds(const std::vector<std::string>& delegable);

// Seeds the departments when the stored list holds none. `delegable_agents`
// is asked only then.
void ensure_company_departments(store::JsonStore& store,
                                const std::function<std::vector<std::string>()>& delegable_agents);

// The department's JSON form after the change, or "no such department: {id}".
Result<boost::json::object> set_department_enabled(store::JsonStore& store, std::string_view id, bool enabled);

boost::json::object write_company_department_json(const CompanyDepartment& department);

}  // namespace cvn::company
