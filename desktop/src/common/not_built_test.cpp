#include "common/not_built.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/result.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::common {
namespace {

TEST(NotBuilt, AnswersNeutrallyAndSaysSoOncePerNeighbour) {
  std::function<void(int)> stop = not_built("stop", "Test neighbour A");
  std::function<std::optional<std::string>(int)> find = not_built("find", "Test neighbour A");
  std::function<std::vector<int>()> list = not_built("list", "Test neighbour B");
  std::function<bool()> enabled = not_built("enabled", "Test neighbour B");

  testing::internal::CaptureStderr();
  stop(1);
  EXPECT_EQ(find(2), std::nullopt);
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(enabled());
  stop(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[build] Test neighbour A is not available in this build.\n"
            "[build] Test neighbour B is not available in this build.\n");
}

TEST(NotBuilt, AResultCarriesTheSentenceAndAnAwaitableGivesTheNeutralValue) {
  std::function<Result<int>()> count = not_built("count", "Test neighbour C");
  testing::internal::CaptureStderr();
  const auto answer = count();
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Test neighbour C is not available in this build.");

  rt::Runtime runtime;
  std::function<boost::asio::awaitable<bool>(int)> load = not_built("load", "Test neighbour C");
  std::function<boost::asio::awaitable<void>()> sync = not_built("sync", "Test neighbour C");
  EXPECT_FALSE(test::run_sync(runtime, load(1)));
  test::run_sync(runtime, sync());
}

TEST(NotBuilt, TheCallersOwnAnswerIsGivenWithoutALogLine) {
  std::function<std::string(const std::string&)> greet =
      not_built("greet", "Test neighbour D", [](const std::string& who) { return "no greeting for " + who; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(greet("Ann"), "no greeting for Ann");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NotBuilt, TheSlotIsKnownUntilFilled) {
  std::function<void()> slot = not_built("slot", "Test neighbour E");
  ASSERT_NE(not_built_slot(slot), nullptr);
  EXPECT_EQ(*not_built_slot(slot), "slot");
  slot = [] {};
  EXPECT_EQ(not_built_slot(slot), nullptr);
  std::function<void()> empty;
  EXPECT_EQ(not_built_slot(empty), nullptr);
}

}  // namespace
}  // namespace cvn::common
