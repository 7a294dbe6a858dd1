#include "platform/os/drives.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Drives, ListsDrivesOfTheMountTableWithKindLabelAndSizes) {
  test::TempDir dir;
  const auto root = dir.path();
  write(root / "mounts",
        "sysfs /sys sysfs rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "//nas/photos /mnt/photos cifs rw 0 0\n"
        "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
        "overlay /var/lib/docker/x overlay rw 0 0\n"
        "/dev/sda3 /home ext4 rw 0 0\n");
  write(root / "block/sdb/removable", "1\n");
  write(root / "block/sda/removable", "0\n");
  std::filesystem::create_directories(root / "labels");
  std::filesystem::create_symlink("../../sdb1", root / "labels" / "MY\\x20STICK");
  std::filesystem::create_symlink("../../sda3", root / "labels" / "home");

  DriveSources src;
  src.mount_table = root / "mounts";
  src.labels = root / "labels";
  src.sys_block = root / "block";
  src.sizes = [](const std::string& path) -> std::optional<DriveSizes> {
    if (path == "/mnt/nfs") return std::nullopt;  // a share that does not answer
    return DriveSizes{1000, 250};
  };
  auto drives = list_local_drives(src);
  std::vector<std::string> paths;
  for (const auto& d : drives) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/home", "/media/cdrom", "/media/usb stick", "/mnt/nfs",
                                             "/mnt/photos"}));
  ASSERT_EQ(drives.size(), 6u);
  EXPECT_TRUE(drives[0].is_system);
  EXPECT_EQ(drives[0].kind, "fixed");
  EXPECT_EQ(drives[0].label, "Local Disk");
  EXPECT_EQ(drives[0].total, 1000u);
  EXPECT_EQ(drives[0].free, 250u);
  EXPECT_EQ(drives[1].label, "home");
  EXPECT_EQ(drives[2].kind, "optical");
  EXPECT_EQ(drives[3].kind, "removable");
  EXPECT_EQ(drives[3].label, "MY STICK");
  EXPECT_EQ(drives[4].kind, "network");
  EXPECT_EQ(drives[4].total, 0u);
  EXPECT_EQ(drives[4].free, 0u);
  EXPECT_EQ(drives[5].kind, "network");
  for (std::size_t i = 1; i < drives.size(); ++i) EXPECT_FALSE(drives[i].is_system);
}

TEST(Drives, TheRealMountTableHasTheSystemDriveFirst) {
  auto drives = list_local_drives();
  if (drives.empty() || !drives[0].is_system) GTEST_SKIP() << "no block device mounted at / here";
  EXPECT_EQ(drives[0].path, "/");
  EXPECT_GT(drives[0].total, 0u);
}

}  // namespace
}  // namespace cvn::os
