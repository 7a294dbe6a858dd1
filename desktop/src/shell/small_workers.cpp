#include "shell/small_workers.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "platform/os/trash.hpp"

namespace cvn::shell {
namespace fs = std::filesystem;

namespace {

template <class Body>
bool start_thread(const char* name, Body body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    log::write("shell", "the {} thread could not start: {}", name, e.what());
    return false;
  }
}

bool is_speech_temp_name(const std::string& name) {
  constexpr std::string_view prefix = "cvn-tts-";
  if (name.size() != prefix.size() + 32 || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

void RecycleSlot::fill(Status outcome) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  filled_.notify_all();
}

std::optional<Status> RecycleSlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  filled_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
  return outcome_;
}

Status recycle_path_thread(fs::path path, std::shared_ptr<RecycleSlot> slot) {
  const bool started = start_thread("recycle", [path = std::move(path), slot = std::move(slot)]() mutable {
    auto moved = os::move_to_trash(path);
    slot->fill(moved ? ok() : Status(fail(moved.error())));
    slot.reset();
  });
  if (!started) return fail("the trash thread could not start");
  return ok();
}

void watch_device_login_output(int fd, DeviceSignIn& record, const SignInCodeFinder& find_code) {
  char buffer[8192];
  std::string pending;
  std::size_t lines = 0;
  bool at_end = false;
  // One line of the output; false when the watch should stop.
  auto take = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::lock_guard lock(record.mutex);
    if (record.ended) return false;
    if (!record.code && find_code) record.code = find_code(line);
    if (!record.address && line.find(kDeviceSignInAddress) != std::string::npos)
      record.address = std::string(kDeviceSignInAddress);
    if (record.transcript.size() < kSignInTranscriptLimit) {
      record.transcript += line;
      record.transcript += '\n';
    }
    return true;
  };
  while (lines < kSignInLineLimit) {
    std::size_t nl;
    if ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      ++lines;
      if (!take(std::move(line))) return;
      continue;
    }
    if (at_end) {
      if (!pending.empty()) take(std::move(pending));
      return;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end = true;
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

void sweep_speech_temp_folders(const fs::path& temp, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!is_speech_temp_name(entry.path().filename().string())) continue;
    std::error_code e;
    if (!entry.is_directory(e) || entry.is_symlink(e)) continue;
    const auto changed = fs::last_write_time(entry.path(), e);
    if (e || now - changed < std::chrono::seconds(3600)) continue;
    fs::remove_all(entry.path(), e);
  }
}

void sweep_speech_temp_on_start() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  sweep_speech_temp_folders(temp, fs::file_time_type::clock::now());
}

void open_workspace_file_worker(host::Host& host, fs::path path, bool reveal) {
  start_thread("opener", [&host, path = std::move(path), reveal] {
    const Status opened = reveal ? host.reveal_path(path) : host.open_path(path);
    if (!opened) log::write("tamsel", "could not open a file: {}", opened.error());
  });
}

}  // namespace cvn::shell
