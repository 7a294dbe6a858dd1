#include "common/child_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace cvn::common {
namespace {

// Writes the bytes into a pipe from another thread and collects them.
std::string collect(std::string bytes, bool drain = false, bool* writer_finished = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1], bytes = std::move(bytes)] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      auto n = ::write(fd, bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 70000));
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto text = collect_child_output(fds[0], drain);
  writer.join();
  if (writer_finished) *writer_finished = true;
  return text;
}

TEST(ChildOutput, ReadsUtf8TextToItsEnd) {
  // The writer outlives a reader that stopped early.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(collect("plain\n"), "plain\n");
  // Multi-byte characters across buffer boundaries survive.
  std::string big;
  while (big.size() < 200000) big += "ä€😀";
  EXPECT_EQ(collect(big), big);
  // A bad byte ends the text before it.
  EXPECT_EQ(collect("good\xff" "after"), "good");
  EXPECT_EQ(collect("cut \xe2\x82"), "cut ");
  // Draining keeps the writer from blocking on a full pipe after a bad byte.
  bool finished = false;
  EXPECT_EQ(collect("x\xc0" + std::string(300000, 'y'), true, &finished), "x");
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace cvn::common
