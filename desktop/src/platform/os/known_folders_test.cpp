#include "platform/os/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KnownFolders, FollowTheXdgVariablesElseTheHomeFolder) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.path().c_str());
  env.set("XDG_DATA_HOME", "/xdg/data");
  env.set("XDG_STATE_HOME", "relative/is/ignored");
  env.set("XDG_CACHE_HOME", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(data_folder("corvane-os"), fs::path("/xdg/data/corvane-os"));
  EXPECT_EQ(log_folder("corvane-os"), dir.path() / ".local/state/corvane-os/logs");
  EXPECT_EQ(cache_folder("corvane-os"), dir.path() / ".cache/corvane-os");
  EXPECT_EQ(downloads_folder(), dir.path() / "Downloads");
}

TEST(KnownFolders, DownloadsFromUserDirs) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  fs::create_directories(dir / ".config");
  const fs::path dirs = dir / ".config/user-dirs.dirs";
  struct Case {
    std::string line;
    fs::path want;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"", dir / "Herunterladen"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", dir / "Downloads"},  // switched off
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"files\\\"\"", dir / "My \"files\""},
      {"# nothing here", dir / "Downloads"},
  };
  for (const auto& c : cases) {
    test::write_file(dirs, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + c.line + "\n");
    EXPECT_EQ(downloads_folder(), c.want) << c.line;
  }
}

TEST(KnownFolders, PrivateFolderIsMode0700) {
  test::TempDir dir;
  const fs::path data = dir / "a/b/corvane-os";
  ASSERT_TRUE(create_private_folder(data));
  struct stat st{};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_private_folder(data)) << "an existing folder is fine";
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(create_private_folder(dir / "file"));
}

}  // namespace
}  // namespace cvn::os
