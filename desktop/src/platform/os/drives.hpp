#pragma once
// The drives of this computer: the mounted file systems of the mount table
// that hold a person's files (block devices, optical discs and network
// shares; no kernel or memory file systems), with sizes from statvfs.
// Linux has no drive letters: a drive's path is its mount point, and the
// system drive is the one mounted at "/".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvn::os {

struct DriveInfo {
  std::string path;   // the mount point
  std::string label;  // the volume label, or a default name by kind
  std::string kind;   // "fixed", "removable", "network" or "optical"
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // free for this user
  bool is_system = false;
};

struct DriveSizes {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

struct DriveSources {
  std::filesystem::path mount_table = "/proc/self/mounts";
  std::filesystem::path labels = "/dev/disk/by-label";  // symlinks named by label
  std::filesystem::path sys_block = "/sys/class/block";  // <dev>/removable
  // Sizes of a mount point; nothing when it does not answer.
  std::function<std::optional<DriveSizes>(const std::string&)> sizes;
};

// The system drive first, then by path. A mount point mounted twice is
// listed once.
std::vector<DriveInfo> list_local_drives(const DriveSources& sources = {});

}  // namespace cvn::os
