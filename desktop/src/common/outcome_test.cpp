#include "common/outcome.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/result.hpp"

namespace cvn {
namespace {

TEST(Outcome, EachStateIsExplicitAndCarriesOverToAnotherKind) {
  const Outcome<int> value = 4;
  const Outcome<int> failed = fail("The provider refused.");
  const Outcome<int> cancelled = Cancelled{};
  const Outcome<int> empty_failure = fail("");
  struct Case {
    const Outcome<int>& outcome;
    OutcomeState state;
    std::string failure;
  };
  const Case cases[] = {
      {value, OutcomeState::value, ""},
      {failed, OutcomeState::failed, "The provider refused."},
      {cancelled, OutcomeState::cancelled, ""},
      // An empty sentence is still a failure, never a cancellation.
      {empty_failure, OutcomeState::failed, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.state(), c.state) << c.failure;
    EXPECT_EQ(c.outcome.failure(), c.failure);
    EXPECT_EQ(static_cast<bool>(c.outcome), c.state == OutcomeState::value);
    if (c.outcome) continue;
    const Outcome<std::string> carried = c.outcome.end();
    EXPECT_EQ(carried.state(), c.state);
    EXPECT_EQ(carried.failure(), c.failure);
  }
  EXPECT_EQ(*value, 4);
  EXPECT_TRUE(Outcome<int>().is_cancelled());
}

}  // namespace
}  // namespace cvn
