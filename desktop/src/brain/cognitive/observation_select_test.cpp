#include "brain/cognitive/observation_select.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvn::cognitive {
namespace {

using Strings = std::vector<std::string>;

Observation obs(std::string id, std::string summary) {
  Observation o;
  o.id = std::move(id);
  o.summary = std::move(summary);
  o.importance = 0.5;
  return o;
}

// What was selected, as "id:summary".
Strings picked(const std::vector<Observation>& list, const Strings& ids) {
  Strings out;
  for (const auto& o : select_observations_by_id(list, ids)) out.push_back(o.id + ":" + o.summary);
  return out;
}

TEST(ObservationSelection, CopiesInTheOrderOfTheIds) {
  const std::vector<Observation> list = {obs("a", "mail from Sam"), obs("b", "calendar moved"),
                                         obs("c", "build failed"), obs("a", "a later record with the same id")};
  const struct {
    Strings ids, expected;
  } cases[] = {
      {{"b", "a"}, {"b:calendar moved", "a:mail from Sam"}},
      {{"c", "c", "a", "c"}, {"c:build failed", "c:build failed", "a:mail from Sam", "c:build failed"}},
      // Byte for byte: another case or a blank around the id matches nothing.
      {{"A", "b ", " b", "x", "", "c"}, {"c:build failed"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(picked(list, c.ids), c.expected);
  EXPECT_TRUE(select_observations_by_id({}, Strings{"a", "b"}).empty());
}

TEST(ObservationSelection, CopiesWholeRecordsAndLeavesTheListAlone) {
  std::vector<Observation> list = {obs("a", "mail from Sam"), obs("b", "calendar moved")};
  list[1].goal_id = "g1";
  list[1].user_explicit = true;
  const std::vector<Observation> before = list;
  auto selected = select_observations_by_id(list, Strings{"b"});
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], list[1]);
  selected[0].summary = "changed";
  EXPECT_EQ(list, before);
}

}  // namespace
}  // namespace cvn::cognitive
