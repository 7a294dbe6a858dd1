#include "workers/trash_thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace cvn::workers {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RecyclePathThread, MovesTheItemToTheTrashAndFillsTheSlot) {
  test::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  test::write_file(dir / "old.txt", "bye");

  auto slot = std::make_shared<RecycleSlot>();
  ASSERT_TRUE(recycle_path_thread(dir / "old.txt", slot));
  auto outcome = slot->wait_for(5s);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error();
  EXPECT_FALSE(fs::exists(dir / "old.txt"));
  EXPECT_EQ(test::read_file(dir / "data" / "Trash" / "files" / "old.txt"), "bye");

  auto missing = std::make_shared<RecycleSlot>();
  ASSERT_TRUE(recycle_path_thread(dir / "never.txt", missing));
  auto failed = missing->wait_for(5s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);

  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cvn::workers
