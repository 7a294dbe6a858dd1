#include "os_tools/destructive_commands.hpp"

#include "common/text.hpp"

namespace cvn::os_tools {

namespace {

// Tried in this order; the shared list of the remote guard first.
constexpr std::string_view kPatterns[] = {
    "rm -rf", "rm -fr", "rm -r ", "rmdir /s", "del /s", "del /q", "-recurse", "remove-item -re", "diskpart", "mkfs",
    "format-volume", "format ", "dd if=", "wipefs", "sudo ", "runas", "-verb runas", "psexec", "bcdedit",
    "reg delete", "reg add", "regedit", "set-executionpolicy", "shutdown", "restart-computer", "net user",
    "net localgroup", "takeown", "icacls", "attrib +s", "sc delete", "sc config", "| sh", "| bash", "|sh", "|bash",
    "iex", "invoke-expression", "curl -s", "wget -q", "downloadstring", "downloadfile", "taskkill /f",
    "stop-process", "kill -9", "pkill", ".ssh", "id_rsa", ".aws/credentials", "credentials.json", "keychain",
    "gnome-keyring", "schtasks", "crontab", "at.exe", "register-scheduledtask", "set-mppreference", "defender",
    "firewall",
    // The same kinds of harm as this system's own tools do them.
    // deleting
    "--recursive", " -delete", "shred ",
    // disks and boot
    "fdisk", "parted ", "sfdisk", "mkswap", "of=/dev/", "grub-install", "update-grub", "efibootmgr",
    // power
    "reboot", "poweroff", "halt", "init 0", "init 6",
    // users
    "useradd", "userdel", "usermod", "passwd", "groupadd", "gpasswd", "visudo",
    // ownership and rights
    "chown -r", "chmod -r", "chmod 777", "chattr", "setfacl",
    // services
    "systemctl disable", "systemctl mask", "systemctl stop",
    // elevation
    "su ", "pkexec", "doas ",
    // running fetched code
    "eval ", "| zsh", "|zsh", "bash <(", "sh <(",
    // ending processes
    "killall",
    // scheduling
    "systemd-run", ".config/autostart", "/etc/cron",
    // protection
    "ufw ", "iptables", "nft ", "firewall-cmd", "setenforce",
    // secrets
    "secret-tool", "kwallet", ".gnupg", "/etc/shadow",
};

}  // namespace

std::string normalize_command_text(std::string_view command) {
  std::u32string collapsed;
  collapsed.reserve(command.size());
  bool gap = false;
  for (const char32_t c : common::decode_utf8(command)) {
    if (common::is_unicode_whitespace(c)) {
      gap = true;
      continue;
    }
    if (gap && !collapsed.empty()) collapsed += U' ';
    gap = false;
    collapsed += c == U'\\' ? U'/' : c;
  }
  return common::full_lower_unicode(common::encode_utf8(collapsed), common::InvalidBytes::replace);
}

bool is_destructive_command(std::string_view command) {
  const std::string text = normalize_command_text(command);
  for (const auto pattern : kPatterns)
    if (text.find(pattern) != std::string::npos) return true;
  return false;
}

}  // namespace cvn::os_tools
