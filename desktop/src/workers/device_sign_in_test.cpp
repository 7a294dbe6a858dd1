#include "workers/device_sign_in.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <thread>

namespace cvn::workers {
namespace {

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

}  // namespace
}  // namespace cvn::workers
