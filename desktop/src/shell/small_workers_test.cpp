#include "shell/small_workers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "platform/host/headless/headless_host.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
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

// The finder of the code host's one-time codes: four letters or digits, a
// hyphen, four more.
std::optional<std::string> find_code(std::string_view line) {
  for (std::size_t i = 0; i + 9 <= line.size(); ++i) {
    auto ok = [&](std::size_t k) { return std::isupper(line[k]) || std::isdigit(line[k]); };
    if (line[i + 4] == '-' && ok(i) && ok(i + 1) && ok(i + 2) && ok(i + 3) && ok(i + 5) && ok(i + 6) && ok(i + 7) &&
        ok(i + 8))
      return std::string(line.substr(i, 9));
  }
  return std::nullopt;
}

// Feeds the text through a pipe and watches it to the end.
void watch(const std::string& output, DeviceSignIn& record) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < output.size()) {
      auto n = ::write(fds[1], output.data() + done, output.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  watch_device_login_output(fds[0], record, find_code);
  ::close(fds[0]);  // a writer still writing gets EPIPE and ends
  writer.join();
}

TEST(WatchDeviceLoginOutput, TakesTheCodeTheAddressAndTheTranscript) {
  DeviceSignIn record;
  watch(
      "! First copy your one-time code: 1A2B-3C4D\r\n"
      "Press Enter to open https://github.com/login/device in your browser...\n"
      "later code 9Z9Z-9Z9Z\n"
      "no newline at the end",
      record);
  EXPECT_EQ(record.code, "1A2B-3C4D");
  EXPECT_EQ(record.address, std::string(kDeviceSignInAddress));
  EXPECT_EQ(record.transcript,
            "! First copy your one-time code: 1A2B-3C4D\n"
            "Press Enter to open https://github.com/login/device in your browser...\n"
            "later code 9Z9Z-9Z9Z\n"
            "no newline at the end\n");
}

TEST(WatchDeviceLoginOutput, ReadsAtMost200LinesAndCapsTheTranscript) {
  DeviceSignIn record;
  std::string output;
  for (int i = 0; i < 200; ++i) output += std::string(100, 'x') + "\n";
  output += "line 201 with code 1A2B-3C4D\n";
  watch(output, record);
  EXPECT_FALSE(record.code);
  // 81 lines of 101 bytes make 8181; the 82nd crosses 8192 and is the last.
  EXPECT_EQ(record.transcript.size(), 82u * 101u);

  DeviceSignIn ended;
  ended.ended = true;
  watch("code 1A2B-3C4D\n", ended);
  EXPECT_FALSE(ended.code);
  EXPECT_TRUE(ended.transcript.empty());
}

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

TEST(OpenWorkspaceFileWorker, OpensOrRevealsOnItsOwnThread) {
  host::HeadlessHost host;
  open_workspace_file_worker(host, "/tmp/report.pdf", false);
  open_workspace_file_worker(host, "/tmp/plan.txt", true);
  std::vector<std::string> opened;
  for (int i = 0; i < 200 && opened.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    opened = host.opened();
  }
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/report.pdf", "reveal:/tmp/plan.txt"}));
}

}  // namespace
}  // namespace cvn::shell
