#include "shell/freeze_watchdog.hpp"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/host/host.hpp"

namespace cvn::shell {
namespace {

std::mutex running_mutex;
std::string running_name;

constexpr std::size_t kCommandChars = 64;

std::string_view state_name(StallState s) {
  switch (s) {
    case StallState::begin: return "begin";
    case StallState::ongoing: return "ongoing";
    case StallState::end: return "end";
  }
  return "end";
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
  std::string_view z(zone);
  std::string offset = z.size() == 5 ? fmt::format("{}:{}", z.substr(0, 3), z.substr(3)) : std::string(z);
  return fmt::format("{}.{:03}{}", date, millis, offset);
}

// One main-thread check: answered by the posted task, or dropped unanswered
// when the loop ends with the task still queued.
struct Check {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  bool dropped = false;
};

struct CheckTicket {
  explicit CheckTicket(std::shared_ptr<Check> c) : check(std::move(c)) {}
  CheckTicket(const CheckTicket&) = delete;
  CheckTicket& operator=(const CheckTicket&) = delete;
  std::shared_ptr<Check> check;
  ~CheckTicket() {
    {
      std::lock_guard lock(check->mutex);
      if (!check->answered) check->dropped = true;
    }
    check->cv.notify_all();
  }
};

enum class Wait { answered, dropped, timed_out };

struct Probe {
  std::shared_ptr<Check> check = std::make_shared<Check>();

  bool post(const MainPoster& poster) {
    auto ticket = std::make_shared<CheckTicket>(check);
    return poster([ticket] {
      {
        std::lock_guard lock(ticket->check->mutex);
        ticket->check->answered = true;
      }
      ticket->check->cv.notify_all();
    });
  }

  Wait wait(WatchClock& clock, std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(check->mutex);
    if (!clock.wait(lock, check->cv, limit, [&] { return check->answered || check->dropped; }))
      return Wait::timed_out;
    return check->answered ? Wait::answered : Wait::dropped;
  }
};

class SteadyWatchClock final : public WatchClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<std::chrono::milliseconds> limit, const std::function<bool()>& done) override {
    if (!limit) {
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_for(lock, *limit, done);
  }
};

void pause(WatchClock& clock, std::chrono::milliseconds d) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  (void)clock.wait(lock, never, d, [] { return false; });
}

void watch(const MainPoster& post, const std::optional<std::filesystem::path>& log_path,
           const FreezeWatchSettings& settings) {
  WatchClock& clock = settings.clock ? *settings.clock : steady_watch_clock();
  const auto since = [&clock](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
  };
  {
    // Set-up runs before the loop turns: this first answer waits for it.
    Probe first;
    if (!first.post(post) || first.wait(clock, std::nullopt) != Wait::answered) return;
  }
  while (true) {
    pause(clock, settings.check_every);
    const auto start = clock.now();
    Probe probe;
    if (!probe.post(post)) return;
    Wait w = probe.wait(clock, settings.stall_after);
    if (w == Wait::answered) continue;
    if (w == Wait::dropped) return;

    std::optional<std::string> command;
    if (auto name = running_command(); !name.empty()) command = std::move(name);
    write_freeze_line(log_path, StallState::begin, since(start), command, settings.log_limit);
    while ((w = probe.wait(clock, settings.ongoing_every)) == Wait::timed_out)
      write_freeze_line(log_path, StallState::ongoing, since(start), command, settings.log_limit);
    if (w == Wait::dropped) return;
    write_freeze_line(log_path, StallState::end, since(start), command, settings.log_limit);
  }
}

}  // namespace

WatchClock& steady_watch_clock() {
  static SteadyWatchClock clock;
  return clock;
}

void note_running_command(std::string_view name) {
  std::lock_guard lock(running_mutex);
  running_name.assign(name);
}

void clear_running_command() {
  std::lock_guard lock(running_mutex);
  running_name.clear();
}

std::string running_command() {
  std::lock_guard lock(running_mutex);
  return running_name;
}

std::string freeze_line(std::chrono::system_clock::time_point at, StallState state,
                        std::chrono::milliseconds stalled, const std::optional<std::string>& command) {
  return fmt::format("{} stall={} stall_ms={} command={}", local_time_text(at), state_name(state), stalled.count(),
                     command ? common::take_chars(*command, kCommandChars) : std::string("-"));
}

void write_freeze_line(const std::optional<std::filesystem::path>& log_path, StallState state,
                       std::chrono::milliseconds stalled, const std::optional<std::string>& command,
                       std::uintmax_t log_limit) {
  const std::string line = freeze_line(std::chrono::system_clock::now(), state, stalled, command);
  std::fprintf(stderr, "cvn: freeze: %s\n", line.c_str());
  if (!log_path) return;

  std::error_code ec;
  const auto size = std::filesystem::file_size(*log_path, ec);
  if (!ec && size != 0 && size + line.size() + 1 > log_limit) {
    const auto old = log_path->parent_path() / kFreezeOldLogName;
    std::filesystem::rename(*log_path, old, ec);
    if (ec) std::fprintf(stderr, "cvn: freeze log rotation to %s: %s\n", old.c_str(), ec.message().c_str());
  }
  std::FILE* f = std::fopen(log_path->c_str(), "a");
  if (!f) {
    std::fprintf(stderr, "cvn: freeze log %s: %s\n", log_path->c_str(), std::strerror(errno));
    return;
  }
  const bool written = std::fputs(line.c_str(), f) >= 0 && std::fputc('\n', f) != EOF;
  const int saved = errno;
  if (std::fclose(f) != 0 || !written)
    std::fprintf(stderr, "cvn: freeze log %s: %s\n", log_path->c_str(), std::strerror(written ? errno : saved));
}

Result<std::thread> spawn_freeze_watchdog(MainPoster post, std::optional<std::filesystem::path> log_folder,
                                          FreezeWatchSettings settings) {
  std::optional<std::filesystem::path> log_path;
  if (log_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*log_folder, ec);
    if (!ec) log_path = *log_folder / kFreezeLogName;
  }
  try {
    return std::thread([post = std::move(post), log_path = std::move(log_path), settings] {
      // The system allows 15 characters: "cvn-freeze-watc".
      pthread_setname_np(pthread_self(), "cvn-freeze-watc");
      watch(post, log_path, settings);
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

void start_freeze_watchdog(host::Host& host, const std::optional<std::filesystem::path>& fallback_folder) {
  std::optional<std::filesystem::path> folder;
  if (auto f = host.folder(host::Folder::log))
    folder = *f;
  else
    folder = fallback_folder;
  auto* h = &host;
  auto thread = spawn_freeze_watchdog([h](std::function<void()> work) { return h->post_to_main(std::move(work)); },
                                      folder);
  if (!thread) {
    std::fprintf(stderr, "cvn: freeze watchdog not started: %s\n", thread.error().c_str());
    return;
  }
  thread->detach();
}

}  // namespace cvn::shell
