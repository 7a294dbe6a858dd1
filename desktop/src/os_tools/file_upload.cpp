#include "os_tools/file_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/mime_type.hpp"
#include "rt/blocking.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::os_tools {

namespace bj = boost::json;

namespace {

std::string over_limit(const std::string& path, std::uint64_t size, std::uint64_t max_bytes) {
  constexpr double kMiB = 1048576.0;
  return fmt::format("{} is {:.1f} MB, over the {} MB upload limit.", path, static_cast<double>(size) / kMiB,
                     std::llround(static_cast<double>(max_bytes) / kMiB));
}

std::string cannot_read(const std::string& path, std::string_view why) {
  return fmt::format("Could not read {}: {}", path, why);
}

std::string last_component(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

bj::value read_blocking(const std::string& path, std::uint64_t max_bytes) {
  if (path.empty()) return bj::string("No path provided.");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return bj::string(cannot_read(path, std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return bj::string(path + " is a directory, not a file.");
  // A FIFO would block the read, a device may never end.
  if (!S_ISREG(info.st_mode)) return bj::string(cannot_read(path, "not a regular file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return bj::string(over_limit(path, size, max_bytes));

  // Opened without blocking and checked again: the path may have been
  // swapped since the check above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return bj::string(cannot_read(path, std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0) return bj::string(cannot_read(path, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return bj::string(cannot_read(path, "not a regular file"));

  std::string bytes;
  // One byte past the limit tells a file that grew meanwhile.
  const std::uint64_t want = max_bytes + 1;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, size + 1)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() >= want) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.size() * 2 + 4096)));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return bj::string(cannot_read(path, std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes)
    return bj::string(over_limit(path, std::max<std::uint64_t>(got, static_cast<std::uint64_t>(info.st_size)),
                                 max_bytes));
  bytes.resize(got);
  return bj::object{{"data", common::base64_encode(bytes)},
                    {"mediaType", common::guess_mime_type(path)},
                    {"name", last_component(path)},
                    {"size", static_cast<std::uint64_t>(got)}};
}

}  // namespace

boost::asio::awaitable<bj::value> read_file_for_upload(std::string path, std::uint64_t max_bytes) {
  if (path.empty()) co_return bj::value(bj::string("No path provided."));
  auto reading = rt::run_blocking([path = std::move(path), max_bytes] { return read_blocking(path, max_bytes); });
  co_return co_await std::move(reading);
}

}  // namespace cvn::os_tools
