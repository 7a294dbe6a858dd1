#include "store/plugin_files.hpp"

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace cvn::store {
namespace {

namespace fs = std::filesystem;
using test::J;

TEST(PluginFilesTest, KeepsTheBackupOnlyWhenThereWasAFile) {
  cvn::test::TempDir dir;
  const fs::path folder = dir / "plugins";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_plugin_file(folder, "plugins.json", "plugins.json.bak", J(R"({"v":1})")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(folder / "plugins.json.bak"));
  ASSERT_TRUE(write_plugin_file(folder, "plugins.json", "plugins.json.bak", J(R"({"v":2})")));
  EXPECT_EQ(cvn::test::read_file(folder / "plugins.json"), R"({"v":2})");
  EXPECT_EQ(cvn::test::read_file(folder / "plugins.json.bak"), R"({"v":1})");
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos);
}

TEST(PluginFilesTest, AFailedWriteLeavesThePreviousFile) {
  cvn::test::TempDir dir;
  const fs::path folder = dir / "plugins";
  ASSERT_TRUE(write_plugin_file(folder, "catalog.json", "catalog.json.bak", J("[1]")));
  fs::create_directories(folder / "catalog.json.bak" / "x");  // the backup cannot be replaced
  testing::internal::CaptureStderr();
  EXPECT_TRUE(write_plugin_file(folder, "catalog.json", "catalog.json.bak", J("[2]")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[plugins] could not keep the backup of "), std::string::npos) << err;
  EXPECT_EQ(cvn::test::read_file(folder / "catalog.json"), "[2]");

  // The target is a folder with content: rename and copy both fail.
  fs::create_directories(folder / "locked.json" / "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_plugin_file(folder, "locked.json", "locked.bak", J("[3]")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[plugins] rename of "), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "locked.json" / "x"));
}

}  // namespace
}  // namespace cvn::store
