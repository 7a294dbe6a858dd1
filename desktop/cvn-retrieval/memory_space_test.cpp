#include "cvn-retrieval/memory_space.hpp"

#include <gtest/gtest.h>

namespace cvn::retrieval {
namespace {

TEST(MemorySpaceMakers, EmployeeIdsByBytes) {
  struct Case {
    std::string id;
    bool ok;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  for (const auto& c : std::vector<Case>{{std::string(200, 'a'), true},
                                         {std::string(201, 'a'), false},
                                         {"", false},
                                         {std::string(198, 'a') + e_acute, true},
                                         {std::string(199, 'a') + e_acute, false},
                                         {"any chars: /\"'", true}}) {
    auto s = employee_memory_space(c.id, {"team"});
    EXPECT_EQ(bool(s), c.ok) << c.id.size();
    if (s) {
      EXPECT_EQ(*s, (MemorySpace{"employee:" + c.id, {"team"}, false}));
    } else {
      EXPECT_EQ(s.error(), kUntrustedEmployee);
    }
  }
}

TEST(MemorySpaceMakers, CompanyIdsAsciiWordsOnly) {
  for (const auto& [id, ok] : std::vector<std::pair<std::string, bool>>{{std::string(64, 'Z'), true},
                                                                       {"acme-co_9", true},
                                                                       {std::string(65, 'a'), false},
                                                                       {"", false},
                                                                       {"acme.co", false},
                                                                       {"caf\xC3\xA9", false}}) {
    auto s = company_recall_scope(id);
    EXPECT_EQ(bool(s), ok) << id;
    if (s) {
      EXPECT_EQ(*s, (MemorySpace{"tamsel:" + id, {}, false}));
    } else {
      EXPECT_EQ(s.error(), kBadCompanyId);
    }
  }
}

TEST(MemorySpaceMakers, PersonalLocalAndGrantees) {
  EXPECT_EQ(personal_memory_space(), (MemorySpace{"personal", {}, false}));
  EXPECT_EQ(local_owner_space(), (MemorySpace{"personal", {}, true}));
  EXPECT_EQ(grantees_json(*employee_memory_space("e1", {})), "[\"employee:e1\"]");
  EXPECT_EQ(grantees_json(MemorySpace{"o\"x", {"p1", "p2"}, false}), "[\"p1\",\"p2\",\"o\\\"x\"]");
}

TEST(MemorySpaceMakers, IndexScopeForOwner) {
  const MemorySpace emp{"employee:e1", {"team"}, false};
  EXPECT_EQ(*index_scope_for_owner(emp, "employee:e1"), (MemorySpace{"employee:e1", {}, false}));
  EXPECT_EQ(index_scope_for_owner(emp, "employee:E1").error(), kForeignOwner);
  EXPECT_EQ(index_scope_for_owner(personal_memory_space(), "tamsel:x").error(), kForeignOwner);
  EXPECT_EQ(*index_scope_for_owner(local_owner_space(), "tamsel:x"), (MemorySpace{"tamsel:x", {}, false}));
}

}  // namespace
}  // namespace cvn::retrieval
