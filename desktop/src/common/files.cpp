#include "common/files.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ids.hpp"
#include "common/log.hpp"

namespace cvn::common {
namespace fs = std::filesystem;
namespace {

std::string reason(int err) { return std::generic_category().message(err); }

std::unexpected<std::string> write_failure(const fs::path& path, int err) {
  return fail(fmt::format("Could not write {}: {}", path.string(), reason(err)));
}

// Closes on scope exit; close errors matter only where checked explicitly.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

void sync_folder(const fs::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0 || ::fsync(dir.fd) != 0)
    log::write("files", "could not flush folder {}: {}", folder.string(), reason(errno));
}

// "<name>.bak" becomes the current version of `path`, which stays in place:
// a hard link renamed over the old .bak, or a copy where links are refused.
void keep_backup(const fs::path& path) {
  fs::path bak = path;
  bak += ".bak";
  fs::path staged = folder_of(path) / ("." + path.filename().string() + ".bak-" + random_string(8));
  if (::link(path.c_str(), staged.c_str()) == 0) {
    if (::rename(staged.c_str(), bak.c_str()) == 0) return;
    const int err = errno;
    ::unlink(staged.c_str());
    log::write("files", "could not keep {}: {}", bak.string(), reason(err));
    return;
  }
  if (errno == ENOENT) return;  // first version: nothing to keep
  std::error_code ec;
  fs::copy_file(path, bak, fs::copy_options::overwrite_existing, ec);
  if (ec) log::write("files", "could not keep {}: {}", bak.string(), ec.message());
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  const fs::path folder = folder_of(path);
  const fs::path temp = folder / ("." + path.filename().string() + ".tmp-" + random_string(8));
  const auto mode = static_cast<mode_t>(options.mode & 07777);

  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (file.fd < 0) return write_failure(path, errno);
  int err = 0;
  // fchmod: the umask may have taken bits that were asked for.
  if (::fchmod(file.fd, mode) != 0) err = errno;
  if (err == 0) err = write_all_fd(file.fd, bytes);
  if (err == 0 && (::fsync(file.fd) != 0 || ::close(file.release()) != 0)) err = errno;
  if (err == 0 && options.keep_bak) keep_backup(path);
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return write_failure(path, err);
  }
  sync_folder(folder);
  return ok();
}

Result<fs::path> move_aside(const fs::path& path, std::string_view suffix) {
  fs::path base = path;
  if (suffix.empty())
    base += ".corrupt-" + std::to_string(now_unix_millis());
  else
    base += std::string(suffix);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path target = base;
    if (attempt > 0) target += "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    int err = errno;
    if (err == EINVAL) {
      // The file system has no no-replace rename: a link cannot replace either.
      if (::link(path.c_str(), target.c_str()) == 0) {
        ::unlink(path.c_str());
        return target;
      }
      err = errno;
    }
    if (err != EEXIST)
      return fail(fmt::format("Could not move {} aside: {}", path.string(), reason(err)));
  }
  return fail(fmt::format("Could not move {} aside: too many earlier copies", path.string()));
}

Result<std::string> read_file(const fs::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  auto failure = [&](int err) {
    return fail(fmt::format("Could not read {}: {}", path.string(), reason(err)));
  };
  if (file.fd < 0) return failure(errno);
  std::string content;
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
}

int write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status ensure_private_dir(const fs::path& path) {
  auto failure = [&](const std::string& why) {
    return fail(fmt::format("Could not create the folder {}: {}", path.string(), why));
  };
  struct stat st {};
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    if (::stat(at.c_str(), &st) != 0 && ::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return failure(reason(errno));
  }
  if (::stat(path.c_str(), &st) != 0) return failure(reason(errno));
  if (!S_ISDIR(st.st_mode)) return failure("a file of that name is in the way");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return failure(reason(errno));
  return ok();
}

}  // namespace cvn::common
