#include "common/log.hpp"

#include <gtest/gtest.h>

TEST(Log, WritesOneTaggedLine) {
  testing::internal::CaptureStderr();
  cvn::log::write("store", "saved {} keys", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[store] saved 3 keys\n");
}
