#pragma once
// A real Chromium for DevTools tests: started on the test's own X display
// (tests run under with-private-display) with a temporary profile and
// --remote-debugging-port=0, the port read from the profile's
// DevToolsActivePort, so tests side by side never share a port. Ended with
// its whole process group when the object goes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "support/temp_dir.hpp"

namespace cvn::test {

// Why no Chromium can run here (no browser installed, no display), or none.
std::optional<std::string> chromium_unavailable();

// Flags every test browser gets: quiet networking, no keyring, no sandbox
// as root (Chromium refuses otherwise).
std::vector<std::string> chromium_test_flags();

// Ends every process started with this profile (a browser that a test had
// the program start, whatever became of the test).
void end_browsers_of_profile(const std::filesystem::path& profile);

struct ChromiumOptions {
  bool headless = false;
  std::vector<std::string> extra_args;
};

class Chromium {
 public:
  explicit Chromium(ChromiumOptions options = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Empty once the browser answers on its port; the reason otherwise.
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& profile() const { return profile_.path(); }

 private:
  TempDir profile_;
  std::optional<os::Child> child_;
  std::uint16_t port_ = 0;
  std::string error_;
};

}  // namespace cvn::test
