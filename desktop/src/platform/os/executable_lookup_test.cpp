#include "platform/os/executable_lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

namespace fs = std::filesystem;

struct ExecutableLookup : ::testing::Test {
  test::TempDir dir;
  fs::path a = dir.path() / "a", b = dir.path() / "b";
  std::string path;  // a PATH value over the two folders

  ExecutableLookup() {
    fs::create_directories(a);
    fs::create_directories(b);
    path = a.string() + ":" + b.string();
  }
  fs::path file(const fs::path& p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    return p;
  }
};

TEST_F(ExecutableLookup, TheFirstExecutableRegularFileOnThePathWins) {
  file(a / "tool", 0644);  // not executable: passed over
  const auto in_b = file(b / "tool", 0755);
  fs::create_directories(a / "folder");  // a directory is no program
  file(b / "folder", 0755);
  EXPECT_EQ(find_executable_on_path("tool", path), in_b);
  EXPECT_EQ(find_executable_on_path("  tool \t", path), in_b);
  EXPECT_EQ(find_executable_on_path("folder", path), b / "folder");
  const auto in_a = file(a / "tool", 0755);
  EXPECT_EQ(find_executable_on_path("tool", path), in_a);
  EXPECT_EQ(find_executable_on_path("missing", path), std::nullopt);
  EXPECT_EQ(find_executable_on_path("", path), std::nullopt);
  EXPECT_EQ(find_executable_on_path("tool", ""), std::nullopt);
}

TEST_F(ExecutableLookup, OnlyAbsoluteFoldersAreSearchedAndAFolderPartIsTakenAsAPath) {
  // Empty and relative entries would mean the current folder: never searched.
  file(a / "tool", 0755);
  const auto cwd = fs::current_path();
  fs::current_path(a);
  EXPECT_EQ(find_executable_on_path("tool", ":.:" + std::string("relative") + ":" + b.string()), std::nullopt);
  EXPECT_EQ(find_executable_on_path("./tool", b.string()), fs::path("./tool")) << "an explicit path is the caller's";
  fs::current_path(cwd);
  EXPECT_EQ(find_executable_on_path((a / "tool").string(), b.string()), a / "tool");
  EXPECT_EQ(find_executable_on_path("a/tool", path), std::nullopt) << "not searched on the path";
  EXPECT_EQ(find_executable_on_path((b / "tool").string(), path), std::nullopt);
}

}  // namespace
}  // namespace cvn::os
