#include "common/child_output.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"

namespace cvn::common {

std::string collect_child_output(int fd, bool drain_rest) {
  std::string text;
  std::size_t checked = 0;  // text[0, checked) is valid UTF-8
  char buffer[64 * 1024];
  bool stopped = false;  // a read error or a bad sequence
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stopped = got < 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // A character cut by the buffer's end may continue in the next read.
    const Utf8Scan scan = scan_utf8(std::string_view(text).substr(checked));
    checked += scan.valid;
    if (scan.stop == Utf8Scan::Stop::invalid) {
      stopped = true;
      break;
    }
  }
  text.resize(checked);
  if (stopped && drain_rest) {
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace cvn::common
