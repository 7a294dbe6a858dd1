#include "os_tools/file_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/os/drives.hpp"
#include "platform/os/known_folders.hpp"
#include "ui/drive_list.hpp"

namespace cvn::os_tools {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::size_t char_count(std::string_view text) { return common::decode_utf8(text).size(); }

// Characters of bytes that were not kept: lead bytes, which is exact for
// well-formed text.
std::size_t lead_bytes(std::string_view bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Opens a regular file for reading without blocking on a FIFO or a device;
// the failure is the text after "Could not read {path}: ".
Result<int> open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string why = S_ISREG(info.st_mode) ? std::strerror(errno) : "not a regular file";
    ::close(fd);
    return fail(why);
  }
  return fd;
}

// One line as the page sees it: its first bytes and the characters of the rest.
struct LineReader {
  std::size_t keep_bytes;
  std::string kept;
  std::size_t dropped_chars = 0;

  void add(std::string_view part) {
    const std::size_t room = keep_bytes > kept.size() ? keep_bytes - kept.size() : 0;
    kept.append(part.substr(0, std::min(room, part.size())));
    if (part.size() > room) dropped_chars += lead_bytes(part.substr(room));
  }
  void clear() {
    kept.clear();
    dropped_chars = 0;
  }
};

struct Page {
  std::uint64_t lines = 0;
  std::uint64_t shown_last = 0;
  bool ended = false;  // a line did not fit
  std::string text;
  std::size_t text_chars = 0;
  std::size_t first_dropped = 0;  // characters of the first line not kept
};

std::string read_page(std::uint64_t size, int fd, const ReadFileRequest& r) {
  const std::uint64_t first = std::max<std::uint64_t>(r.offset.value_or(1), 1);
  const std::uint64_t wanted_last =
      r.max_lines ? first + std::max<std::uint64_t>(*r.max_lines, 1) - 1 : UINT64_MAX;
  const std::size_t budget = static_cast<std::size_t>(std::min<std::uint64_t>(r.max_bytes, kPageCharBudget));

  Page page;
  LineReader line{4 * budget + 8};
  auto finish_line = [&] {
    std::string& raw = line.kept;
    if (!raw.empty() && raw.back() == '\r' && line.dropped_chars == 0) raw.pop_back();
    ++page.lines;
    const std::uint64_t n = page.lines;
    if (n >= first && n <= wanted_last && !page.ended) {
      std::string text = common::utf8_lossy(raw);
      const std::size_t chars = char_count(text) + line.dropped_chars;
      if (n == first) {
        page.text = std::move(text);
        page.text_chars = chars;
        page.first_dropped = line.dropped_chars;
        page.shown_last = n;
      } else if (page.text_chars + 1 + chars <= budget) {
        page.text += '\n';
        page.text += text;
        page.text_chars += 1 + chars;
        page.shown_last = n;
      } else {
        page.ended = true;
      }
    }
    line.clear();
  };

  std::vector<char> buffer(64 * 1024);
  bool pending = false;  // bytes of an unfinished line
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fmt::format("Could not read {}: {}", r.path, std::strerror(errno));
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.add(chunk);
        pending = true;
        break;
      }
      line.add(chunk.substr(0, nl));
      finish_line();
      pending = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (pending) finish_line();

  if (page.lines == 0) return fmt::format("{} ({} bytes) has no lines.", r.path, size);
  if (first > page.lines)
    return fmt::format("{} ({} bytes) has {} lines; offset {} is past the end.", r.path, size, page.lines, first);
  const std::uint64_t last = std::min(page.lines, wanted_last);
  const std::string note =
      page.shown_last < last ? fmt::format(" (page shortened to fit; read on from {})", page.shown_last + 1) : "";
  std::string text = common::truncate_with_count(page.text, budget);
  if (page.first_dropped > 0 && page.shown_last == first) {
    // Only the kept part of a long first line is in hand; count the rest too.
    const std::size_t kept_chars = char_count(page.text);
    text = kept_chars > budget ? fmt::format("{}\n…({} more chars truncated)", common::take_chars(page.text, budget),
                                             kept_chars - budget + page.first_dropped)
                               : page.text;
  }
  return fmt::format("{} ({} bytes), showing lines {}-{} of {}{}\n----\n{}", r.path, size, first, page.shown_last,
                     page.lines, note, text);
}

}  // namespace

std::string read_disk_file_text(const ReadFileRequest& r) {
  if (r.path.empty()) return "No path provided.";
  struct stat info {};
  if (::stat(r.path.c_str(), &info) != 0) return fmt::format("Could not read {}: {}", r.path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fmt::format("{} is a directory. Use list_directory.", r.path);
  if (!S_ISREG(info.st_mode)) return fmt::format("Could not read {}: not a regular file", r.path);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  auto opened = open_regular(r.path);
  if (!opened) return fmt::format("Could not read {}: {}", r.path, opened.error());
  Fd fd{*opened};
  if (r.offset || r.max_lines) return read_page(size, fd.fd, r);

  const auto want = static_cast<std::size_t>(std::min(r.max_bytes, kReadCapBytes));
  std::string bytes(std::min<std::uint64_t>(want, size), '\0');
  std::size_t got = 0;
  while (got < want) {
    if (got == bytes.size()) bytes.resize(std::min(want, bytes.size() * 2 + 4096));
    const ssize_t n = ::read(fd.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fmt::format("Could not read {}: {}", r.path, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  const std::string text =
      common::truncate_with_count(common::utf8_lossy(bytes), static_cast<std::size_t>(std::min(r.max_bytes, kReadCapBytes)));
  return fmt::format("{} ({} bytes)\n----\n{}", r.path, size, text);
}

std::string write_disk_file_text(const std::string& path, const std::string& content, bool append) {
  if (path.empty()) return "No path provided.";
  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  Fd fd{::open(path.c_str(), flags, 0666)};
  if (fd.fd < 0) return fmt::format("Could not write {}: {}", path, std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fmt::format("Could not write {}: {}", path, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::close(std::exchange(fd.fd, -1)) != 0) return fmt::format("Could not write {}: {}", path, std::strerror(errno));
  return fmt::format("{} {} ({} bytes).", append ? "Appended to" : "Wrote", path, content.size());
}

std::string list_directory_text(const std::optional<std::string>& path) {
  std::string folder;
  if (path && !path->empty()) {
    folder = *path;
  } else if (auto home = os::home_folder()) {
    folder = home->string();
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fmt::format("Could not list {}: {}", folder, ec.message());
  std::string lines;
  std::size_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++count;
    if (count > kListedEntries) continue;
    std::error_code type_ec;
    const bool link = it->is_symlink(type_ec);
    const bool dir = !link && it->is_directory(type_ec) && !type_ec;
    if (!lines.empty()) lines += '\n';
    lines += dir ? "[dir] " : "      ";
    lines += common::utf8_lossy(it->path().filename().string());
  }
  if (count == 0) lines = "(empty)";
  const std::string more = count > kListedEntries ? fmt::format("\n…({} more)", count - kListedEntries) : "";
  return fmt::format("{}\n{}{}", folder, lines, more);
}

std::string list_drives_text() {
  std::vector<os::DriveInfo> drives;
  try {
    drives = os::list_local_drives();
  } catch (const std::exception&) {
    drives.clear();
  }
  return boost::json::serialize(ui::drives_answer(drives));
}

}  // namespace cvn::os_tools
