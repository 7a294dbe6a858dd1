#pragma once
// Who acts on the retrieval index: the owner scope an actor speaks for, the
// further identities it holds, and whether it is the person in the
// program's own windows.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kCompanyScopePrefix = "tamsel:";
inline constexpr std::string_view kUntrustedEmployee = "A trusted employee identity is required.";
inline constexpr std::string_view kBadCompanyId = "A valid Tamsel company id is required.";
inline constexpr std::string_view kForeignOwner = "Cannot index another owner's sources.";

struct MemorySpace {
  std::string owner;
  std::vector<std::string> principals;
  bool local_owner = false;

  friend bool operator==(const MemorySpace&, const MemorySpace&) = default;
};

MemorySpace personal_memory_space();
// Only for what the person starts from the program's own windows.
MemorySpace local_owner_space();
Result<MemorySpace> employee_memory_space(std::string_view id, std::vector<std::string> principals);
Result<MemorySpace> company_recall_scope(std::string_view company_id);
// A space for acting on all of `owner`'s sources, when this space may.
Result<MemorySpace> index_scope_for_owner(const MemorySpace& space, std::string_view owner);
// The principals, then the owner, as a compact JSON array.
std::string grantees_json(const MemorySpace& space);

}  // namespace cvn::retrieval
