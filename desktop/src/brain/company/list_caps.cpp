#include "brain/company/list_caps.hpp"

#include <utility>

#include "brain/cognitive/record_lists.hpp"

namespace cvn::company {

std::vector<CompanyKpi> cap_company_kpis(std::vector<CompanyKpi> kpis, std::size_t limit) {
  return cognitive::prune_oldest(
      std::move(kpis), limit, [](const CompanyKpi& k) { return k.updated_at; },
      [](const CompanyKpi&) { return true; });
}

std::vector<CompanyWorkItem> cap_company_work_items(std::vector<CompanyWorkItem> items, std::size_t limit) {
  return cognitive::prune_oldest(
      std::move(items), limit, [](const CompanyWorkItem& w) { return w.updated_at; },
      [](const CompanyWorkItem& w) { return work_item_status_closed(w.status) && !w.cognitive_goal_id; });
}

}  // namespace cvn::company
