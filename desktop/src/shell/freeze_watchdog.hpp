#pragma once
// The freeze watchdog: a thread of its own that asks the main thread, once a
// second, to answer; when it does not, it writes a line about the stall
// (when it began, how long it lasts, which UI command was running) to
// standard error and to `freezes.log`, more lines while it lasts and one when
// it ends. It only observes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"

namespace cvn::host {
class Host;
}

namespace cvn::shell {

// The running-command slot, written around each dispatch on the main thread.
void note_running_command(std::string_view name);
void clear_running_command();
std::string running_command();

// The watchdog's time: how long a stall has lasted and how long it waits.
// The program's is the steady clock; a test's moves only when told.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits on `cv` under `lock` until `done()` holds or `limit` has passed
  // on this clock (none: no limit). True when `done()` holds.
  virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<std::chrono::milliseconds> limit, const std::function<bool()>& done) = 0;
};
WatchClock& steady_watch_clock();

struct FreezeWatchSettings {
  std::chrono::milliseconds check_every{1000};
  std::chrono::milliseconds stall_after{2000};
  std::chrono::milliseconds ongoing_every{5000};
  std::uintmax_t log_limit = 262144;
  WatchClock* clock = nullptr;  // null: the steady clock
};

enum class StallState { begin, ongoing, end };

inline constexpr std::string_view kFreezeLogName = "freezes.log";
inline constexpr std::string_view kFreezeOldLogName = "freezes.old.log";

// "<local time> stall=<state> stall_ms=<n> command=<name or ->".
std::string freeze_line(std::chrono::system_clock::time_point at, StallState state,
                        std::chrono::milliseconds stalled, const std::optional<std::string>& command);

// Writes the line to standard error and, with a log path, appends it to the
// file after rolling a full file to freezes.old.log.
void write_freeze_line(const std::optional<std::filesystem::path>& log_path, StallState state,
                       std::chrono::milliseconds stalled, const std::optional<std::string>& command,
                       std::uintmax_t log_limit = FreezeWatchSettings{}.log_limit);

// Queues work for the main thread; false once its loop has ended.
using MainPoster = std::function<bool(std::function<void()>)>;

// Starts the watchdog thread and hands it over; it ends by itself once the
// main thread's loop is gone. The log folder is created; without one, lines
// go to standard error only.
Result<std::thread> spawn_freeze_watchdog(MainPoster post, std::optional<std::filesystem::path> log_folder,
                                          FreezeWatchSettings settings = {});

// Set-up's form: the shell's log folder (else the data folder), the thread
// left to run; a thread that cannot start is reported and nothing else
// changes.
void start_freeze_watchdog(host::Host& host, const std::optional<std::filesystem::path>& fallback_folder);

}  // namespace cvn::shell
