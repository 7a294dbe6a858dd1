#pragma once
// Keeps the computer from sleeping while agent work runs: a systemd-logind
// inhibitor lock ("sleep:idle", mode "block") taken when switched on and
// released, by closing its descriptor, when switched off.
//
// The owner records what it wants with want() (cheap, safe under its own
// lock) and applies it with settle() off the lock, on a thread that may
// block for a bus round trip. settle() always moves to the latest wish, so
// settles that run late or out of order still end in the right state.
// Failures are written as "[awake]" lines and otherwise ignored.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace cvn::os {

struct KeepAwakeSettings {
  // The D-Bus address of the bus logind is on; empty: the system bus.
  std::string bus_address;
  std::chrono::milliseconds call_timeout{10'000};
};

inline constexpr std::string_view kInhibitWhat = "sleep:idle";
inline constexpr std::string_view kInhibitWho = "Corvane";
inline constexpr std::string_view kInhibitWhy = "Corvane is running a task";
inline constexpr std::string_view kInhibitMode = "block";

class KeepAwake {
 public:
  explicit KeepAwake(KeepAwakeSettings settings = {});
  ~KeepAwake();  // releases a held lock, then drops the bus connection
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void want(bool on);
  // Takes or releases the lock to match the latest wish.
  void settle();
  // want() then settle(), for callers that may block.
  void set_keep_awake(bool on);

  // Whether a lock is held now.
  bool holding() const;
  // How many settles have finished, so a caller can wait for one it posted.
  std::uint64_t settles() const { return settles_.load(); }

 private:
  struct Bus;
  bool connect_locked();

  KeepAwakeSettings settings_;
  std::atomic<bool> wanted_{false};
  mutable std::mutex mutex_;  // held across a bus call; never by want()
  std::unique_ptr<Bus> bus_;  // kept once made, like a power request handle
  int lock_fd_ = -1;
  std::atomic<std::uint64_t> settles_{0};
};

}  // namespace cvn::os
