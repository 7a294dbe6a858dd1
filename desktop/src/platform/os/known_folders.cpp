#include "platform/os/known_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace cvn::os {
namespace fs = std::filesystem;
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> xdg_or_home(const char* name, const char* fallback) {
  if (auto p = xdg_env(name)) return *p;
  auto home = home_folder();
  if (!home) return fail(home.error());
  return *home / fallback;
}

std::string unquote_user_dir(std::string value, const fs::path& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += value[i];
    }
  }
  if (out.rfind("$HOME", 0) == 0) return home.string() + out.substr(5);
  return out;
}

}  // namespace

Result<fs::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return fs::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return fail("The home folder could not be determined.");
}

Result<fs::path> data_folder(const std::string& app_id) {
  auto base = xdg_or_home("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / app_id;
}

Result<fs::path> log_folder(const std::string& app_id) {
  auto base = xdg_or_home("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / app_id / "logs";
}

Result<fs::path> cache_folder(const std::string& app_id) {
  auto base = xdg_or_home("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / app_id;
}

fs::path temp_folder() {
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return fs::path(t);
  return fs::path("/tmp");
}

Result<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return home;
  auto config = xdg_or_home("XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=";
      if (line.rfind(key, 0) != 0) continue;
      std::string dir = unquote_user_dir(line.substr(key.size()), *home);
      // "$HOME/" alone means the person switched the folder off; an entry
      // that is not absolute is not usable either.
      if (!dir.empty() && dir[0] == '/' && fs::path(dir) != *home && fs::path(dir) != *home / "") {
        return fs::path(dir);
      }
      break;
    }
  }
  return *home / "Downloads";
}

Result<fs::path> resource_folder() {
  auto exe = running_executable();
  if (!exe) return fail("The program's own folder could not be determined: " + exe.error());
  return exe->parent_path();
}

Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

Status create_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return ok();
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail("The folder " + folder.parent_path().string() + " could not be created: " + ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // exact, whatever the umask
  } else if (errno != EEXIST) {
    return fail("The folder " + folder.string() + " could not be created: " + std::strerror(errno));
  }
  if (!fs::is_directory(folder, ec)) return fail("The path " + folder.string() + " is not a folder.");
  return ok();
}

}  // namespace cvn::os
