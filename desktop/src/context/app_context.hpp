#pragma once
// The application context: everything the desktop shell must know before it
// builds the application. Built once at start-up on a thread of its own,
// then only read (apart from the authority's scope caches).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "context/app_configuration.hpp"
#include "context/authority.hpp"
#include "context/embedded_frontend.hpp"
#include "context/semver.hpp"

namespace cvn::context {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PackageDescription {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Where the program's own application icon comes from; the platform layer
// supplies it.
struct IconSource {
  // The system's icon width and height; a value below 1 counts as 32.
  std::function<std::pair<int, int>()> metrics;
  // Loads the icon converted to RGBA at the given size.
  std::function<Result<RgbaImage>(std::uint32_t width, std::uint32_t height)> load;
};

// The desktop shell's script interface, run in every page it creates. The
// core script creates the global object that the others extend, so it
// comes first.
struct PageScripts {
  std::string core;
  std::string clipboard;
  std::string dialog;
  std::string global_shortcut;
  std::string http;
  std::string notification;
  std::string url_opener;
};

// What the start-up hands the builder.
struct ContextInputs {
  EmbeddedFrontend frontend = embedded_frontend();
  IconSource icon;
  PageScripts page_scripts;
};

struct AppContext {
  AppConfiguration configuration;
  PackageDescription package;
  std::optional<RgbaImage> window_icon;
  std::optional<RgbaImage> tray_icon;  // always absent: the set-up hook creates the tray
  std::unique_ptr<const CommandAuthority> authority;
  EmbeddedFrontend frontend;
  std::optional<std::vector<std::string>> page_scripts;
};

inline constexpr std::string_view app_authors = "Halbrook";
inline constexpr std::string_view app_description =
    "Corvane. Claude, ChatGPT & Gemini in a desktop app with an embedded browser the agent can read and act on. "
    "Bring your own API key.";
inline constexpr std::string_view app_package_name = "corvane-os";

inline constexpr std::size_t context_builder_stack_bytes = std::size_t{8} << 20;
// The process's exit code when the context cannot be built.
inline constexpr int context_failure_exit_code = 101;

// Builds the context on the calling thread. Fails, leaving no record, when
// the version is not a semantic version or a pattern does not compile; a
// missing icon only logs a warning.
Result<std::unique_ptr<AppContext>> generate_app_context(ContextInputs inputs,
                                                         const AppConfiguration& configuration = app_configuration());

// Runs generate_app_context on a thread of its own with an 8 MiB stack and
// hands over the record when the thread is joined.
Result<std::unique_ptr<AppContext>> build_app_context_on_thread(
    ContextInputs inputs, const AppConfiguration& configuration = app_configuration());

// The start-up's form: the record, or the process ends with exit code 101.
std::unique_ptr<AppContext> build_app_context_or_exit(ContextInputs inputs,
                                                      const AppConfiguration& configuration = app_configuration());

}  // namespace cvn::context
