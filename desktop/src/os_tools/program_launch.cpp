#include "os_tools/program_launch.hpp"

#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "platform/host/host.hpp"
#include "platform/os/executable_lookup.hpp"
#include "platform/os/process.hpp"

namespace cvn::os_tools {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> executable_target(const std::string& target) {
  const fs::path p(target);
  if (p.is_absolute()) return os::is_executable_file(p) ? std::optional(p) : std::nullopt;
  if (target.find('/') != std::string::npos) return std::nullopt;
  return os::find_executable_on_path(target);
}

bool looks_like_url(const std::string& target) {
  const auto colon = target.find("://");
  return colon != std::string::npos && colon > 0 && target.find('/') > colon;
}

}  // namespace

Status launch_program(const DesktopLease& lease, host::Host* host, const std::string& target,
                      const std::vector<std::string>& args) {
  if (auto program = executable_target(target)) {
    os::ProcessOptions options;
    options.argv.push_back(program->string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.in = os::Stdio::null;
    options.out = os::Stdio::null;
    options.err = os::Stdio::null;
    options.own_group = true;
    options.die_with_parent = false;
    auto child = lease_spawn_process(lease, DesktopScope::Launch, options);
    if (!child) return fail(child.error());
    // Reaped when it ends, so a finished program leaves no zombie behind.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    return ok();
  }
  if (!host) return fail("no desktop is available to open it");
  return under_lease(lease, DesktopScope::Launch, [&]() -> Status {
    if (looks_like_url(target)) return host->open_url(target);
    return host->open_path(fs::path(target));
  });
}

}  // namespace cvn::os_tools
