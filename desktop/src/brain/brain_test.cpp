#include "brain/brain.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"

namespace cvn::brain {
namespace {

struct BrainStates : ::testing::Test, test::BrainFixture {};

TEST_F(BrainStates, AreMadeOnceAndKept) {
  struct Counter {
    int n = 0;
  };
  brain->state<Counter>().n += 2;
  brain->state<Counter>().n += 3;
  EXPECT_EQ(brain->state<Counter>().n, 5);
  EXPECT_EQ(brain->state<std::string>(), "");
}

}  // namespace
}  // namespace cvn::brain
