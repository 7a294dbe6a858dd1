#include "store/record_ops.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace cvn::store {
namespace {

namespace json = boost::json;
using test::J;

TEST(RecordOpsTest, BumpCountsUses) {
  struct Case {
    const char* record;
    const char* after;
  } cases[] = {
      {R"({"id":"a"})", R"({"id":"a","uses":1.0,"lastUsedAt":9})"},
      {R"({"uses":"3","lastUsedAt":1,"id":"a"})", R"({"uses":4.0,"lastUsedAt":9,"id":"a"})"},
      {R"({"uses":"x"})", R"({"uses":1.0,"lastUsedAt":9})"},
      {R"({"uses":2})", R"({"uses":3.0,"lastUsedAt":9})"},
  };
  for (const auto& c : cases) {
    auto r = J(c.record);
    bump_memory_use(r, 9);
    EXPECT_EQ(cvn::json::dump(r), cvn::json::dump(J(c.after))) << c.record;
  }
}

TEST(RecordOpsTest, IdMatching) {
  const auto a = J(R"("a")");
  EXPECT_TRUE(record_has_id(J(R"({"id":"a"})"), &a));
  EXPECT_FALSE(record_has_id(J(R"({"id":"b"})"), &a));
  EXPECT_TRUE(record_has_id(J(R"({"x":1})"), nullptr));
  EXPECT_FALSE(record_has_id(J(R"({"id":"a"})"), nullptr));
  const auto one = J("1");
  EXPECT_FALSE(record_has_id(J(R"({"id":1.0})"), &one));
  EXPECT_TRUE(record_id_in_set(J(R"({"id":"a"})"), {"a"}));
  EXPECT_FALSE(record_id_in_set(J(R"({"id":1})"), {"1"}));

  auto arr = J(R"([{"id":"a"},{"x":1},{"id":"b"},{"id":"a"}])").as_array();
  remove_records_with_id(arr, &a);
  EXPECT_EQ(arr, J(R"([{"x":1},{"id":"b"}])"));
  remove_records_with_id(arr, nullptr);
  EXPECT_EQ(arr, J(R"([{"id":"b"}])"));

  auto strings = J(R"(["a", 1, "b", "a"])").as_array();
  remove_listed_strings(strings, {"a"});
  EXPECT_EQ(strings, J(R"([1, "b"])"));
}

TEST(RecordOpsTest, FactsAndVectors) {
  EXPECT_EQ(read_memory_facts(J(R"({"facts":[1]})")), J("[1]"));
  EXPECT_TRUE(read_memory_facts(J(R"({"facts":{}})")).empty());
  EXPECT_TRUE(read_memory_facts(J("[1]")).empty());
  EXPECT_EQ(strip_record_vectors(J(R"([{"a":1,"vec":[1,2],"b":2},3])").as_array()), J(R"([{"a":1,"b":2},3])"));
}

TEST(RecordOpsTest, TrimKeepsPinnedAndBestScored) {
  auto by_field = [](const json::value& r, std::uint64_t, std::uint64_t) {
    const auto* s = r.as_object().if_contains("s");
    return s ? s->to_number<double>() : std::numeric_limits<double>::quiet_NaN();
  };
  struct Case {
    const char* records;
    std::size_t limit;
    const char* kept;
  } cases[] = {
      // Equal scores: the later records stay.
      {R"([{"i":1,"s":1},{"i":2,"s":1},{"i":3,"s":1},{"i":4,"s":1},{"i":5,"s":1}])", 2, R"([{"i":4,"s":1},{"i":5,"s":1}])"},
      // Six records, one pinned, limit 5: nothing goes.
      {R"([{"s":1,"pinned":true},{"s":1},{"s":2},{"s":3},{"s":4},{"s":5}])", 5,
       R"([{"s":1,"pinned":true},{"s":1},{"s":2},{"s":3},{"s":4},{"s":5}])"},
      {R"([{"s":1,"pinned":"yes"},{"s":9},{"s":2},{"s":5}])", 2, R"([{"s":1,"pinned":"yes"},{"s":9},{"s":5}])"},
      {R"([{"s":1},{"s":3},{"s":2}])", 0, "[]"},
      // Scores that are not numbers count as equal: position decides among them.
      {R"([{"i":1},{"i":2,"s":3},{"i":3}])", 2, R"([{"i":2,"s":3},{"i":3}])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_unpinned_records(J(c.records).as_array(), c.limit, 0, 1, by_field), J(c.kept)) << c.records;
}

TEST(RecordOpsTest, GoalMoves) {
  using G = GoalStatus;
  const G all[] = {G::proposed, G::active, G::waiting, G::blocked, G::completed, G::cancelled, G::failed};
  const std::set<std::pair<G, G>> allowed = {
      {G::proposed, G::active}, {G::proposed, G::cancelled}, {G::active, G::waiting},   {G::active, G::blocked},
      {G::active, G::completed}, {G::active, G::cancelled},  {G::active, G::failed},    {G::waiting, G::active},
      {G::waiting, G::blocked},  {G::waiting, G::completed}, {G::waiting, G::cancelled}, {G::waiting, G::failed},
      {G::blocked, G::active},   {G::blocked, G::cancelled}, {G::blocked, G::failed},
  };
  for (G from : all)
    for (G to : all)
      EXPECT_EQ(goal_status_change_allowed(from, to), allowed.contains({from, to}))
          << static_cast<int>(from) << "->" << static_cast<int>(to);
}

TEST(RecordOpsTest, CostsBySureness) {
  auto empty = sum_costs_by_status({});
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.unpriced, 0u);
  EXPECT_EQ(empty.actual, 0.0);
  auto t = sum_costs_by_status({{1.5, CostStatus::actual},
                                {std::nullopt, CostStatus::actual},
                                {2.0, CostStatus::estimated},
                                {9.0, CostStatus::unknown},
                                {9.0, CostStatus::not_applicable}});
  EXPECT_DOUBLE_EQ(t.actual, 1.5);
  EXPECT_DOUBLE_EQ(t.estimated, 2.0);
  EXPECT_EQ(t.count, 5u);
  EXPECT_EQ(t.unpriced, 2u);
}

}  // namespace
}  // namespace cvn::store
