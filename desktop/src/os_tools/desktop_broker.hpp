#pragma once
// The desktop broker: the one gate in front of everything an agent does to
// the person's desktop. A task asks for the desktop one phase at a time,
// gets a short lease after consent (or an earlier allowance), and must keep
// renewing it. Every action under a lease takes the broker lock, tests the
// lease and makes the system call before unlocking, so a revocation never
// falls between the test and the action.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/os/process.hpp"
#include "platform/os/synthetic_input.hpp"
#include "platform/os/window_actions.hpp"

namespace cvn::rt {
class Clock;
}

namespace cvn::os_tools {

enum class DesktopScope : std::uint8_t { Mouse = 0, Keyboard = 1, Windows = 2, Clipboard = 3, Launch = 4, Shell = 5, RemoteInput = 6 };

// A lease of scope `lease` admits `requested`.
bool scope_admits(DesktopScope lease, DesktopScope requested);

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct DesktopApproval {
  std::string task;
  std::string label;
  std::chrono::steady_clock::time_point requested_at;
  std::uint64_t generation = 0;
  DesktopScope scope = DesktopScope::Mouse;
};

struct DesktopLease {
  std::string task;
  StopFlag stop;
  std::uint64_t generation = 0;
  DesktopScope scope = DesktopScope::Mouse;
};

struct DesktopSession {
  std::string task;
  StopFlag stop;
  std::uint64_t generation = 0;
  DesktopScope scope = DesktopScope::Mouse;
  std::string label;
  std::chrono::steady_clock::time_point granted_at;
  std::chrono::steady_clock::time_point expires_at;
  std::chrono::steady_clock::time_point renewed_at;
};

struct BrokerTimings {
  std::chrono::seconds approval_lifetime{120};
  std::chrono::seconds session_lifetime{120};
  std::chrono::seconds renewal_window{4};
};

// For tests: the clock and timings of the broker, and a fresh broker.
void set_desktop_broker_clock(const rt::Clock* clock);
void set_desktop_broker_timings(BrokerTimings timings);
void reset_desktop_broker();

inline constexpr std::string_view kPausedRefusal =
    "Desktop control is paused. The user must resume it in the desktop control indicator.";
inline constexpr std::string_view kBusyRefusal =
    "Another desktop phase or approval owns the desktop. Continue with background tools.";
inline constexpr std::string_view kStaleApproval =
    "This desktop approval expired or was revoked. Fresh approval is required.";
inline constexpr std::string_view kLeaseRefusal =
    "Desktop permission is missing, stale, expired, or outside its approved scope.";
inline constexpr std::string_view kNoTaskPermission = "No task-scoped desktop permission.";
inline constexpr std::string_view kTakenBack = "The user took back desktop control.";

// ---- broker state
// Mouse, Keyboard, Windows and RemoteInput are refused outside an X11
// session (os::x11_session_refusal).
Result<DesktopApproval> acquire_desktop_control(const std::string& task, const std::string& label, DesktopScope scope);
Result<DesktopLease> redeem_desktop_approval(const DesktopApproval& approval, bool remember);
// Renews the session of a lease that still permits its own scope.
void touch_desktop_lease(const DesktopLease& lease);
// Drops an old approval and ends a session past its deadline or its
// renewal window; true when a session was ended.
bool expire_desktop_session();
// The lease test, taking the lock.
bool lease_permits(const DesktopLease& lease, DesktopScope requested);
// The emergency controls (shortcut and a polling strip) are working.
bool emergency_controls_alive();

// Ends what the task holds (everything without a task); with `pause` the
// task (or, without one, the holder and every allowed task) is paused.
// True when an approval or a session was removed.
bool release_desktop_control(const std::optional<std::string>& task, bool pause);
// Ends the approval and the session of the approval's generation.
void end_desktop_phase(const DesktopApproval& approval);
// Grants at once when the approval is pending and its task was allowed
// earlier, is not paused and the desktop was not taken back.
std::optional<DesktopLease> auto_grant_allowed_task(const DesktopApproval& approval);
// Drops the task from the paused tasks and the allowed entries.
void forget_desktop_task(const std::string& task);
// Drops the task from the paused tasks.
void resume_desktop_task(const std::string& task);

// ---- readers
struct ActiveDesktopSession {
  std::string task;
  std::string label;
  std::uint64_t generation = 0;
  std::uint64_t seconds_left = 0;
  std::chrono::steady_clock::time_point granted_at;
};
std::vector<std::string> list_paused_desktop_tasks();
std::vector<std::pair<std::string, std::string>> list_desktop_control_allowed();
std::optional<ActiveDesktopSession> read_desktop_control_active();
bool desktop_approval_pending();

// ---- actions under a lease: the lock is held from the test to the end of
// the call.
Result<os::Child> lease_spawn_process(const DesktopLease& lease, DesktopScope scope, const os::ProcessOptions& command);
// Window actions ask for Windows, pointer moves for Mouse.
Status lease_close_window(const DesktopLease& lease, std::uint64_t window, DesktopScope scope = DesktopScope::Windows);
Status lease_terminate_process(const DesktopLease& lease, std::int64_t pid, DesktopScope scope = DesktopScope::Windows);
Result<bool> lease_show_window(const DesktopLease& lease, std::uint64_t window, os::ShowCommand command,
                               DesktopScope scope = DesktopScope::Windows);
Result<bool> lease_restore_window(const DesktopLease& lease, std::uint64_t window,
                                  DesktopScope scope = DesktopScope::Windows);
Result<bool> lease_focus_window(const DesktopLease& lease, std::uint64_t window,
                                DesktopScope scope = DesktopScope::Windows);
Result<bool> lease_set_cursor_pos(const DesktopLease& lease, int x, int y, DesktopScope scope = DesktopScope::Mouse);
// Whether every record went out.
Result<bool> lease_send_input(const DesktopLease& lease, DesktopScope scope, const std::vector<os::InputRecord>& batch);
// Runs `call` under the lock when the lease permits the scope.
Status under_lease(const DesktopLease& lease, DesktopScope scope, const std::function<Status()>& call);

// ---- the lease that travels with running code
// Task-local: the lease of the desktop tool call this task runs.
struct TaskDesktopLease {
  using value_type = DesktopLease;
};
Status check_task_desktop_permission(DesktopScope scope);
Result<os::Child> spawn_with_task_desktop_permission(DesktopScope scope, const os::ProcessOptions& command);

// Thread-local, for blocking desktop work.
std::optional<DesktopLease> current_thread_lease();
class [[nodiscard]] ThreadLeaseGuard {
 public:
  explicit ThreadLeaseGuard(std::optional<DesktopLease> previous) : previous_(std::move(previous)) {}
  ~ThreadLeaseGuard();
  ThreadLeaseGuard(const ThreadLeaseGuard&) = delete;
  ThreadLeaseGuard& operator=(const ThreadLeaseGuard&) = delete;

 private:
  std::optional<DesktopLease> previous_;
};
ThreadLeaseGuard install_thread_lease(DesktopLease lease);
void restore_thread_lease(std::optional<DesktopLease> previous);
// The slot is empty or its session has ended.
bool thread_lease_revoked();

// Wrappers for blocking code: the taken-back answer, the no-permission
// answer, else the lease action with the thread's lease.
Status permitted_close_window(DesktopScope scope, std::uint64_t window);
Status permitted_terminate_process(DesktopScope scope, std::int64_t pid);
Result<bool> permitted_show_window(DesktopScope scope, std::uint64_t window, os::ShowCommand command);
Result<bool> permitted_restore_window(DesktopScope scope, std::uint64_t window);
Result<bool> permitted_focus_window(DesktopScope scope, std::uint64_t window);
Result<bool> permitted_set_cursor_pos(DesktopScope scope, int x, int y);
Result<bool> permitted_send_input(DesktopScope scope, const std::vector<os::InputRecord>& batch);
Status permitted(DesktopScope scope, const std::function<Status()>& call);
// A gesture's clean-up once the person's hand stopped it: carrying what it
// holds back and letting go. The thread's lease must still be live; the
// taken-back flag alone does not refuse it, since that stop is what the
// clean-up answers.
Result<bool> permitted_send_cleanup_input(DesktopScope scope, const std::vector<os::InputRecord>& batch);

}  // namespace cvn::os_tools
