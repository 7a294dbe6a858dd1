#include "workers/device_sign_in.hpp"

#include <unistd.h>

#include <cerrno>

namespace cvn::workers {

void watch_device_login_output(int fd, DeviceSignIn& record, const SignInCodeFinder& find_code) {
  char buffer[8192];
  std::string pending;
  std::size_t lines = 0;
  bool at_end = false;
  // One line of the output; false when the watch should stop.
  auto take = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::lock_guard lock(record.mutex);
    if (record.ended) return false;
    if (!record.code && find_code) record.code = find_code(line);
    if (!record.address && line.find(kDeviceSignInAddress) != std::string::npos)
      record.address = std::string(kDeviceSignInAddress);
    if (record.transcript.size() < kSignInTranscriptLimit) {
      record.transcript += line;
      record.transcript += '\n';
    }
    return true;
  };
  while (lines < kSignInLineLimit) {
    std::size_t nl;
    if ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      ++lines;
      if (!take(std::move(line))) return;
      continue;
    }
    if (at_end) {
      if (!pending.empty()) take(std::move(pending));
      return;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end = true;
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace cvn::workers
