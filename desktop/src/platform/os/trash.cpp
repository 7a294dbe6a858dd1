#include "platform/os/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/files.hpp"

namespace cvn::os {
namespace fs = std::filesystem;

namespace {

struct TrashPlace {
  fs::path folder;
  fs::path top;  // info paths are relative to it; empty: absolute paths
};

std::string error_text(int e) { return std::strerror(e); }

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

bool make_private_folder(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool prepare(const TrashPlace& place) {
  return make_private_folder(place.folder) && make_private_folder(place.folder / "files") &&
         make_private_folder(place.folder / "info");
}

fs::path data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : "/") / ".local" / "share";
}

// The highest folder above the item that is still on its file system.
fs::path mount_top(const fs::path& item, dev_t dev) {
  fs::path top = item.parent_path();
  while (top.has_relative_path()) {
    const fs::path up = top.parent_path();
    auto d = device_of(up);
    if (!d || *d != dev) break;
    top = up;
  }
  return top;
}

Result<TrashPlace> trash_for(const fs::path& item, dev_t dev) {
  const fs::path home_data = data_home();
  std::error_code ec;
  fs::create_directories(home_data, ec);
  if (auto d = device_of(home_data); d && *d == dev) {
    TrashPlace home{home_data / "Trash", {}};
    if (prepare(home)) return home;
    return fail("Could not prepare the trash folder " + home.folder.string() + ".");
  }
  const fs::path top = mount_top(item, dev);
  const std::string uid = std::to_string(::getuid());
  // An administrator's shared trash counts only as a sticky folder, never a link.
  struct stat st {};
  const fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    TrashPlace place{shared / uid, top};
    if (prepare(place)) return place;
  }
  TrashPlace own{top / (".Trash-" + uid), top};
  if (prepare(own)) return own;
  return fail("There is no trash for " + item.string() + " on its drive.");
}

// Percent-encoding of a path for the info file; "/" stays.
std::string encode_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

bool write_all(int fd, const std::string& text) { return common::write_all_fd(fd, text) == 0; }

// Never over an item already in the trash.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

Result<fs::path> move_to_trash(const fs::path& path) {
  std::error_code ec;
  fs::path item = fs::absolute(path, ec).lexically_normal();
  if (ec || path.empty()) return fail("There is nothing at " + path.string() + " to move to the trash.");
  if (!item.has_filename()) item = item.parent_path();
  if (!item.has_relative_path()) return fail("The root folder cannot be moved to the trash.");
  const auto dev = device_of(item);
  if (!dev) return fail("There is nothing at " + path.string() + " to move to the trash.");
  auto place = trash_for(item, *dev);
  if (!place) return fail(place.error());

  const std::string original = place->top.empty() ? item.string() : item.lexically_relative(place->top).string();
  const std::string info = "[Trash Info]\nPath=" + encode_path(original) + "\nDeletionDate=" + deletion_date() + "\n";
  const std::string base = item.filename().string();
  // The info file is made first and exclusively: it claims the name.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info_path = place->folder / "info" / (name + ".trashinfo");
    const int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail("Could not move " + item.string() + " to the trash: " + error_text(errno));
    }
    const bool written = write_all(fd, info);
    const int write_errno = errno;
    ::close(fd);
    const fs::path target = place->folder / "files" / name;
    if (!written) {
      ::unlink(info_path.c_str());
      return fail("Could not move " + item.string() + " to the trash: " + error_text(write_errno));
    }
    if (!rename_no_replace(item, target)) {
      const int e = errno;
      ::unlink(info_path.c_str());
      // A left-over item without its info file keeps its name.
      if (e == EEXIST || e == ENOTEMPTY) continue;
      return fail("Could not move " + item.string() + " to the trash: " + error_text(e));
    }
    return target;
  }
  return fail("Could not move " + item.string() + " to the trash: too many items of that name.");
}

}  // namespace cvn::os
