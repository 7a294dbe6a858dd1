#include "cvn-retrieval/memory_space.hpp"

#include <boost/json/array.hpp>

#include "common/json.hpp"

namespace cvn::retrieval {

MemorySpace personal_memory_space() { return MemorySpace{"personal", {}, false}; }

MemorySpace local_owner_space() { return MemorySpace{"personal", {}, true}; }

Result<MemorySpace> employee_memory_space(std::string_view id, std::vector<std::string> principals) {
  if (id.empty() || id.size() > 200) return fail(std::string(kUntrustedEmployee));
  return MemorySpace{"employee:" + std::string(id), std::move(principals), false};
}

Result<MemorySpace> company_recall_scope(std::string_view company_id) {
  const bool valid = !company_id.empty() && company_id.size() <= 64 &&
                     std::all_of(company_id.begin(), company_id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
                     });
  if (!valid) return fail(std::string(kBadCompanyId));
  return MemorySpace{std::string(kCompanyScopePrefix) + std::string(company_id), {}, false};
}

Result<MemorySpace> index_scope_for_owner(const MemorySpace& space, std::string_view owner) {
  if (owner != space.owner && !space.local_owner) return fail(std::string(kForeignOwner));
  return MemorySpace{std::string(owner), {}, false};
}

std::string grantees_json(const MemorySpace& space) {
  boost::json::array a;
  for (const auto& p : space.principals) a.emplace_back(p);
  a.emplace_back(space.owner);
  return json::dump(a);
}

}  // namespace cvn::retrieval
