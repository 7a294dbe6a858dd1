#include "platform/os/keep_awake.hpp"

#include <gtest/gtest.h>

#include "support/fake_logind.hpp"

namespace cvn::os {
namespace {

TEST(KeepAwake, TakesOneLockWhileOnAndReleasesItWhenOff) {
  std::string why;
  auto logind = test::FakeLogind::start(&why);
  if (!logind) GTEST_SKIP() << why;
  auto awake = std::make_unique<KeepAwake>(KeepAwakeSettings{logind->address()});

  awake->set_keep_awake(false);  // off before any on: nothing
  EXPECT_EQ(logind->inhibit_calls(), 0);

  awake->set_keep_awake(true);
  awake->set_keep_awake(true);
  EXPECT_EQ(logind->inhibit_calls(), 1);
  EXPECT_EQ(logind->last_arguments(),
            (std::vector<std::string>{"sleep:idle", "Corvane", "Corvane is running a task", "block"}));
  EXPECT_TRUE(awake->holding());
  EXPECT_FALSE(logind->released());

  awake->set_keep_awake(false);
  EXPECT_TRUE(logind->wait_released());
  EXPECT_FALSE(awake->holding());

  // On again over the same connection; dropping the holder releases it.
  awake->set_keep_awake(true);
  EXPECT_EQ(logind->inhibit_calls(), 2);
  EXPECT_FALSE(logind->released());
  awake.reset();
  EXPECT_TRUE(logind->wait_released());
}

TEST(KeepAwake, ASettleAppliesTheLatestWishOnly) {
  std::string why;
  auto logind = test::FakeLogind::start(&why);
  if (!logind) GTEST_SKIP() << why;
  KeepAwake awake(KeepAwakeSettings{logind->address()});
  awake.want(true);
  awake.want(false);
  awake.settle();
  awake.settle();
  EXPECT_EQ(logind->inhibit_calls(), 0);
  EXPECT_FALSE(awake.holding());
}

TEST(KeepAwake, WithoutABusEachSwitchOnTriesAgainAndSaysSo) {
  KeepAwake awake(KeepAwakeSettings{"unix:path=/nonexistent/corvane-test-bus"});
  testing::internal::CaptureStderr();
  awake.set_keep_awake(true);
  awake.set_keep_awake(false);
  awake.set_keep_awake(true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(awake.holding());
  std::size_t lines = 0;
  for (std::size_t at = err.find("[awake] could not make a power request: "); at != std::string::npos;
       at = err.find("[awake] could not make a power request: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << err;
}

}  // namespace
}  // namespace cvn::os
