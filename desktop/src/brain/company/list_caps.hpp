#pragma once
// Caps of the two company lists that grow without end: KPIs (oldest
// `updatedAt` first, any KPI) and work items (oldest first, only finished
// items that no cognitive goal holds; the result can stay above the cap).
#include <cstddef>
#include <vector>

#include "brain/company/company_records.hpp"

namespace cvn::company {

std::vector<CompanyKpi> cap_company_kpis(std::vector<CompanyKpi> kpis, std::size_t limit);
std::vector<CompanyWorkItem> cap_company_work_items(std::vector<CompanyWorkItem> items, std::size_t limit);

}  // namespace cvn::company
