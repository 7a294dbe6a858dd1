#include "support/chromium.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace cvn::test {

namespace {

constexpr std::chrono::seconds kStartLimit{60};

std::optional<std::filesystem::path> chromium_binary() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return std::filesystem::path(p);
  }
  return std::nullopt;
}

}  // namespace

void end_browsers_of_profile(const std::filesystem::path& profile) {
  const std::string flag = "--user-data-dir=" + profile.string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) {
      if (arg == flag) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        break;
      }
    }
  }
}

std::optional<std::string> chromium_unavailable() {
  if (!chromium_binary()) return "Chromium is not installed";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display (run under tests/support/with-private-display)";
  return std::nullopt;
}

std::vector<std::string> chromium_test_flags() {
  std::vector<std::string> flags = {"--disable-background-networking", "--disable-component-update",
                                    "--disable-sync",                  "--password-store=basic",
                                    "--no-first-run",                  "--no-default-browser-check",
                                    "--disable-dev-shm-usage"};
  if (::geteuid() == 0) flags.emplace_back("--no-sandbox");
  return flags;
}

Chromium::Chromium(ChromiumOptions options) {
  const auto binary = chromium_binary();
  if (!binary) {
    error_ = "Chromium is not installed";
    return;
  }
  os::ProcessOptions p;
  p.argv = {binary->string(), "--remote-debugging-port=0", "--user-data-dir=" + profile_.path().string()};
  for (auto& f : chromium_test_flags()) p.argv.push_back(std::move(f));
  if (options.headless) p.argv.emplace_back("--headless");
  for (auto& a : options.extra_args) p.argv.push_back(std::move(a));
  p.argv.emplace_back("about:blank");
  p.in = os::Stdio::null;
  p.out = os::Stdio::null;
  p.err = os::Stdio::null;
  auto child = os::spawn(p);
  if (!child) {
    error_ = child.error();
    return;
  }
  child_.emplace(std::move(*child));
  // Chromium writes the port it bound as the first line of this file.
  const auto file = profile_.path() / "DevToolsActivePort";
  const auto end = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(file);
    unsigned port = 0;
    std::string rest;
    if (in >> port && port > 0 && port < 65536 && in >> rest) {
      port_ = static_cast<std::uint16_t>(port);
      return;
    }
    if (child_->try_wait()) {
      error_ = "Chromium ended before it opened its DevTools port";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "Chromium did not open its DevTools port in time";
}

Chromium::~Chromium() {
  if (!child_) return;
  (void)child_->kill_tree(9);
  child_->wait();
}

}  // namespace cvn::test
