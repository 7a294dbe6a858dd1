#pragma once
// Making sure a Chromium browser answers DevTools on the chosen port:
// check the port, refuse a headless browser some other program left there,
// else find Chrome or Chromium and start it with the program's own profile,
// then poll until it answers. The last outcome stays in the Chrome note,
// which the UI and the missing-page sentences show. Also the UI command
// `chrome_control`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::chrome {

struct ChromeLaunchSettings {
  int poll_attempts = 100;
  std::chrono::milliseconds poll_interval{200};
  // Added before the start page; the product adds none.
  std::vector<std::string> extra_args;
  // Tests use a profile of their own; none: chrome_profile_dir().
  std::optional<std::filesystem::path> profile_dir;
  // The PATH searched for the browser; none: the process's own.
  std::optional<std::string> search_path;
};

// The text of the last check or start ("" after a success).
std::string chrome_note();
void set_chrome_note(std::string text);

// The headless sentence when the "/json/version" answer is a headless browser's.
std::optional<std::string> headless_warning(const boost::json::value& answer, std::uint16_t port);

// google-chrome-stable, google-chrome (PATH), /opt/google/chrome/chrome,
// then chromium, chromium-browser (PATH): the first existing file.
std::optional<std::filesystem::path> find_chrome_exe(const std::optional<std::string>& search_path = std::nullopt);

// $XDG_DATA_HOME (else ~/.local/share)/corvane-os/chrome-profile, else the
// same under the temporary folder.
std::filesystem::path chrome_profile_dir();

// The arguments Chrome is started with on the port.
std::vector<std::string> chrome_launch_args(std::uint16_t port, const std::filesystem::path& profile,
                                            const std::vector<std::string>& extra_args);

// Success once a browser that is not headless answers on the port; the
// sentence for the person otherwise (also left in the note). Starts on one
// port wait for each other, so one profile never gets two browsers.
boost::asio::awaitable<Status> ensure_chrome_on_port(std::uint16_t port,
                                                     ChromeLaunchSettings settings = ChromeLaunchSettings());

// The DevTools port the current run's browser tools use, or none (the
// app's tabs, or the reason left in the note or Orrin's problem text).
boost::asio::awaitable<std::optional<std::uint16_t>> ensure_chrome(brain::Brain& brain);

// {running, blocked, port, browser, tabs, exe, profile, error}; starts
// Chrome first when `start` is true.
boost::asio::awaitable<Result<boost::json::object>> chrome_control(std::optional<std::uint16_t> port,
                                                                   std::optional<bool> start,
                                                                   ChromeLaunchSettings settings = ChromeLaunchSettings());

void register_chrome_commands(ui::CommandTable& table, ChromeLaunchSettings settings = ChromeLaunchSettings());

}  // namespace cvn::chrome
