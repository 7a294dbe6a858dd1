#include "workers/file_opener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/host/headless/headless_host.hpp"

namespace cvn::workers {
namespace {
using namespace std::chrono_literals;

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
}  // namespace cvn::workers
