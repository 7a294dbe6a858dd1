#include "workers/speech_temp_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/temp_dir.hpp"

namespace cvn::workers {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SweepSpeechTempFolders, RemovesOnlyOldFoldersWithTheExactName) {
  test::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
  struct Entry {
    std::string name;
    bool folder;
    std::chrono::minutes age;
    bool removed;
  };
  const Entry entries[] = {
      {"cvn-tts-" + hex32, true, 61min, true},
      {"cvn-tts-" + hex32.substr(0, 31), true, 120min, false},
      {"cvn-tts-" + hex32 + "0", true, 120min, false},
      {"cvn-tts-" + hex32.substr(0, 31) + "g", true, 120min, false},
      {"cvn-tts-" + hex32.substr(0, 30) + "aa", false, 120min, false},  // a file
      {"cvn-tts-" + hex32.substr(0, 30) + "bb", true, 59min, false},
      {"other-" + hex32, true, 120min, false},
  };
  for (const auto& e : entries) {
    const fs::path p = dir / e.name;
    if (e.folder) {
      fs::create_directories(p / "inner");
      test::write_file(p / "inner" / "a.wav", "x");
    } else {
      test::write_file(p, "x");
    }
    fs::last_write_time(p, now - e.age);
  }
  sweep_speech_temp_folders(dir.path(), now);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
}

}  // namespace
}  // namespace cvn::workers
