#include "platform/os/single_instance.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

TEST(SingleInstance, LaterLaunchesReachTheFirstCopy) {
  test::TempDir dir;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Launch> launches;
  auto first = SingleInstance::claim("cvn-test", Launch{{"corvane_os"}, "/"}, [&](Launch l) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(l));
    cv.notify_all();
  }, dir.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->first);

  const Launch second_launch{{"corvane_os", "--autostart", "a b; $(rm -rf /)"}, "/tmp/somewhere"};
  auto second = SingleInstance::claim("cvn-test", second_launch, nullptr, dir.path());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->first);
  EXPECT_EQ(second->instance, nullptr);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !launches.empty(); }));
    EXPECT_EQ(launches[0].args, second_launch.args);
    EXPECT_EQ(launches[0].working_folder, second_launch.working_folder);
  }

  first->instance.reset();  // the first copy ends
  auto third = SingleInstance::claim("cvn-test", Launch{}, [](Launch) {}, dir.path());
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_TRUE(third->first);
}

}  // namespace
}  // namespace cvn::os
