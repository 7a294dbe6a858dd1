#include "platform/os/drives.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace cvn::os {
namespace {

const std::set<std::string, std::less<>> kNetworkTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs",
                                                          "sshfs", "9p", "afs", "ceph", "glusterfs", "fuse.rclone",
                                                          "davfs", "fuse.davfs2"};
const std::set<std::string, std::less<>> kOpticalTypes = {"iso9660", "udf"};

// The mount table escapes blanks and backslashes as octal.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// udev escapes blanks and the like in link names as "\\xHH".
std::string unescape_label(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<DriveSizes> statvfs_sizes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return DriveSizes{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                    static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

// The block device's own name ("sdb1"), following /dev/disk/... links.
std::string device_name(const std::string& source) {
  std::error_code ec;
  auto real = std::filesystem::canonical(source, ec);
  return (ec ? std::filesystem::path(source) : real).filename().string();
}

bool removable(const DriveSources& src, const std::string& dev) {
  // A partition's flag lives on its disk: sdb1 -> sdb, mmcblk0p1 -> mmcblk0.
  std::vector<std::string> names = {dev};
  std::string disk = dev;
  while (!disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()))) disk.pop_back();
  if (!disk.empty() && disk.back() == 'p' && disk.size() > 1 && std::isdigit(static_cast<unsigned char>(disk[disk.size() - 2])))
    disk.pop_back();
  if (disk != dev) names.push_back(disk);
  for (const auto& n : names) {
    std::ifstream in(src.sys_block / n / "removable");
    int flag = 0;
    if (in >> flag && flag == 1) return true;
  }
  return false;
}

std::map<std::string, std::string> labels_by_device(const DriveSources& src) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(src.labels, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    auto target = std::filesystem::read_symlink(it->path(), e2);
    if (e2) continue;
    out[target.filename().string()] = unescape_label(it->path().filename().string());
  }
  return out;
}

std::string default_label(const std::string& kind) {
  if (kind == "network") return "Network Drive";
  if (kind == "optical") return "CD Drive";
  if (kind == "removable") return "USB Drive";
  return "Local Disk";
}

}  // namespace

std::vector<DriveInfo> list_local_drives(const DriveSources& sources) {
  std::vector<DriveInfo> out;
  std::ifstream table(sources.mount_table);
  if (!table) return out;
  const auto labels = labels_by_device(sources);
  const auto sizes = sources.sizes ? sources.sizes : statvfs_sizes;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source >> point >> type)) continue;
    source = unescape(source);
    point = unescape(point);
    std::string kind;
    std::string dev;
    if (kOpticalTypes.contains(type) || source.rfind("/dev/sr", 0) == 0) {
      kind = "optical";
      dev = device_name(source);
    } else if (kNetworkTypes.contains(type) || source.rfind("//", 0) == 0) {
      kind = "network";
    } else if (source.rfind("/dev/", 0) == 0) {
      dev = device_name(source);
      // Loop devices are disk images (snaps and the like), not drives.
      if (dev.rfind("loop", 0) == 0) continue;
      kind = removable(sources, dev) ? "removable" : "fixed";
    } else {
      continue;
    }
    if (!seen.insert(point).second) continue;
    DriveInfo d;
    d.path = point;
    d.kind = kind;
    d.is_system = point == "/";
    if (auto l = labels.find(dev); !dev.empty() && l != labels.end()) d.label = l->second;
    if (d.label.empty()) d.label = default_label(kind);
    if (auto s = sizes(point)) {
      d.total = s->total;
      d.free = s->free;
    }
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DriveInfo& a, const DriveInfo& b) {
    if (a.is_system != b.is_system) return a.is_system;
    return a.path < b.path;
  });
  return out;
}

}  // namespace cvn::os
