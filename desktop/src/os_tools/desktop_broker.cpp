#include "os_tools/desktop_broker.hpp"

#include <algorithm>
#include <mutex>

#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/held_inputs.hpp"
#include "os_tools/input_records.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/process_kill.hpp"
#include "platform/os/synthetic_input.hpp"
#include "platform/os/window_actions.hpp"
#include "rt/scope.hpp"
#include "rt/time.hpp"

namespace cvn::os_tools {
namespace {

using Instant = std::chrono::steady_clock::time_point;

struct Broker {
  std::mutex mutex;
  std::optional<DesktopApproval> pending;
  std::optional<DesktopSession> active;
  std::set<std::string> paused;
  std::map<std::string, std::string> allowed;
  std::uint64_t generation = 0;
};

Broker& broker() {
  static Broker b;
  return b;
}

std::atomic<const rt::Clock*> g_clock{nullptr};
std::mutex g_timings_mutex;
BrokerTimings g_timings;

Instant now() {
  const rt::Clock* c = g_clock.load();
  return (c ? *c : rt::system_clock()).mono_now();
}

BrokerTimings timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// Elapsed time counts in whole seconds.
std::int64_t whole_seconds(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

bool taken_back() { return desk::guard_stop_requested(); }

// The caller holds the broker lock.
bool permits_locked(const Broker& b, const DesktopLease& lease, DesktopScope requested, bool honour_taken_back = true) {
  if (!lease.stop || lease.stop->load() || (honour_taken_back && taken_back())) return false;
  if (!scope_admits(lease.scope, requested)) return false;
  if (!b.active || b.active->generation != lease.generation || b.active->task != lease.task ||
      b.active->stop != lease.stop)
    return false;
  Instant t = now();
  if (!(t < b.active->expires_at)) return false;
  return whole_seconds(b.active->renewed_at, t) < timings().renewal_window.count();
}

// Takes the session out, raises its stop flag and lets go of held input.
// The caller holds the broker lock: the held-input lock comes after it.
void end_session_locked(Broker& b) {
  if (!b.active) return;
  auto stop = b.active->stop;
  b.active.reset();
  if (stop) stop->store(true);
  release_held_inputs();
}

DesktopLease grant_locked(Broker& b, const DesktopApproval& approval) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Instant t = now();
  DesktopSession s;
  s.task = approval.task;
  s.stop = stop;
  s.generation = approval.generation;
  s.scope = approval.scope;
  s.label = approval.label;
  s.granted_at = t;
  s.expires_at = t + timings().session_lifetime;
  s.renewed_at = t;
  b.active = std::move(s);
  return DesktopLease{approval.task, stop, approval.generation, approval.scope};
}

thread_local std::optional<DesktopLease> t_thread_lease;

// The scopes that reach other programs' screen, windows and input.
bool needs_x11_session(DesktopScope scope) {
  return scope == DesktopScope::Mouse || scope == DesktopScope::Keyboard || scope == DesktopScope::Windows ||
         scope == DesktopScope::RemoteInput;
}

}  // namespace

bool scope_admits(DesktopScope lease, DesktopScope requested) {
  if (lease == requested) return true;
  if (lease == DesktopScope::Mouse) return requested == DesktopScope::Keyboard;
  if (lease == DesktopScope::RemoteInput) return requested == DesktopScope::Mouse || requested == DesktopScope::Keyboard;
  return false;
}

void set_desktop_broker_clock(const rt::Clock* clock) { g_clock.store(clock); }

void set_desktop_broker_timings(BrokerTimings t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

void reset_desktop_broker() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  end_session_locked(b);
  b.pending.reset();
  b.paused.clear();
  b.allowed.clear();
  b.generation = 0;
}

Result<DesktopApproval> acquire_desktop_control(const std::string& task, const std::string& label,
                                                DesktopScope scope) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (needs_x11_session(scope)) {
    if (auto refusal = os::x11_session_refusal()) return fail(*refusal);
  }
  if (b.paused.contains(task)) return fail(std::string(kPausedRefusal));
  if (b.active || b.pending) return fail(std::string(kBusyRefusal));
  ++b.generation;
  DesktopApproval a{task, label, now(), b.generation, scope};
  b.pending = a;
  return a;
}

Result<DesktopLease> redeem_desktop_approval(const DesktopApproval& approval, bool remember) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  bool current = b.pending && b.pending->generation == approval.generation && b.pending->task == approval.task &&
                 whole_seconds(approval.requested_at, now()) < timings().approval_lifetime.count() &&
                 !b.paused.contains(approval.task);
  if (!current) return fail(std::string(kStaleApproval));
  b.pending.reset();
  desk::clear_guard_stop();
  if (remember) b.allowed[approval.task] = approval.label;
  return grant_locked(b, approval);
}

void touch_desktop_lease(const DesktopLease& lease) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (permits_locked(b, lease, lease.scope)) b.active->renewed_at = now();
}

bool expire_desktop_session() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  Instant t = now();
  auto limits = timings();
  if (b.pending && whole_seconds(b.pending->requested_at, t) >= limits.approval_lifetime.count()) b.pending.reset();
  if (b.active && (t >= b.active->expires_at || whole_seconds(b.active->renewed_at, t) >= limits.renewal_window.count())) {
    end_session_locked(b);
    return true;
  }
  return false;
}

bool lease_permits(const DesktopLease& lease, DesktopScope requested) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  return permits_locked(b, lease, requested);
}

bool emergency_controls_alive() { return desk::desktop_session_active(); }

bool release_desktop_control(const std::optional<std::string>& task, bool pause) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (pause) {
    if (task) {
      b.paused.insert(*task);
    } else {
      if (b.active) b.paused.insert(b.active->task);
      else if (b.pending) b.paused.insert(b.pending->task);
      for (const auto& [t, label] : b.allowed) b.paused.insert(t);
    }
  }
  if (task) b.allowed.erase(*task);
  else b.allowed.clear();
  bool removed = false;
  if (b.pending && (!task || b.pending->task == *task)) {
    b.pending.reset();
    removed = true;
  }
  if (b.active && (!task || b.active->task == *task)) {
    end_session_locked(b);
    removed = true;
  }
  return removed;
}

void end_desktop_phase(const DesktopApproval& approval) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (b.pending && b.pending->generation == approval.generation) b.pending.reset();
  if (b.active && b.active->generation == approval.generation) end_session_locked(b);
}

std::optional<DesktopLease> auto_grant_allowed_task(const DesktopApproval& approval) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (!b.pending || b.pending->generation != approval.generation || b.pending->task != approval.task) return std::nullopt;
  if (!b.allowed.contains(approval.task) || b.paused.contains(approval.task) || taken_back()) return std::nullopt;
  b.pending.reset();
  return grant_locked(b, approval);
}

void forget_desktop_task(const std::string& task) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  b.paused.erase(task);
  b.allowed.erase(task);
}

void resume_desktop_task(const std::string& task) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  b.paused.erase(task);
}

std::vector<std::string> list_paused_desktop_tasks() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  return {b.paused.begin(), b.paused.end()};
}

std::vector<std::pair<std::string, std::string>> list_desktop_control_allowed() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  return {b.allowed.begin(), b.allowed.end()};
}

std::optional<ActiveDesktopSession> read_desktop_control_active() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (!b.active) return std::nullopt;
  Instant t = now();
  std::int64_t left = t < b.active->expires_at ? whole_seconds(t, b.active->expires_at) : 0;
  return ActiveDesktopSession{b.active->task, b.active->label, b.active->generation, static_cast<std::uint64_t>(left),
                              b.active->granted_at};
}

bool desktop_approval_pending() {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  return b.pending.has_value();
}

Status under_lease(const DesktopLease& lease, DesktopScope scope, const std::function<Status()>& call) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (!permits_locked(b, lease, scope)) return fail(std::string(kLeaseRefusal));
  return call();
}

namespace {

// A call whose answer is a yes or no, under the lease.
Result<bool> lease_answer(const DesktopLease& lease, DesktopScope scope, const std::function<bool()>& call) {
  bool answer = false;
  auto done = under_lease(lease, scope, [&]() -> Status {
    answer = call();
    return ok();
  });
  if (!done) return fail(done.error());
  return answer;
}

}  // namespace

Result<os::Child> lease_spawn_process(const DesktopLease& lease, DesktopScope scope, const os::ProcessOptions& command) {
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (!permits_locked(b, lease, scope)) return fail(std::string(kLeaseRefusal));
  return os::spawn(command);
}

Status lease_close_window(const DesktopLease& lease, std::uint64_t window, DesktopScope scope) {
  return under_lease(lease, scope, [&] { return os::close_window(window); });
}

Status lease_terminate_process(const DesktopLease& lease, std::int64_t pid, DesktopScope scope) {
  return under_lease(lease, scope, [&] { return os::kill_process_by_pid(pid); });
}

Result<bool> lease_show_window(const DesktopLease& lease, std::uint64_t window, os::ShowCommand command,
                               DesktopScope scope) {
  return lease_answer(lease, scope, [&] { return os::show_window(window, command); });
}

Result<bool> lease_restore_window(const DesktopLease& lease, std::uint64_t window, DesktopScope scope) {
  return lease_show_window(lease, window, os::ShowCommand::restore, scope);
}

Result<bool> lease_focus_window(const DesktopLease& lease, std::uint64_t window, DesktopScope scope) {
  return lease_answer(lease, scope, [&] { return os::activate_window(window); });
}

Result<bool> lease_set_cursor_pos(const DesktopLease& lease, int x, int y, DesktopScope scope) {
  return lease_answer(lease, scope, [&] { return os::send_pointer_move(x, y).has_value(); });
}

Result<bool> lease_send_input(const DesktopLease& lease, DesktopScope scope, const std::vector<os::InputRecord>& batch) {
  // The held-input lock is taken inside, after the broker lock.
  return lease_answer(lease, scope, [&] { return send_and_track_inputs(batch); });
}

Status check_task_desktop_permission(DesktopScope scope) {
  auto lease = rt::scope_value<TaskDesktopLease>();
  if (!lease) return fail(std::string(kNoTaskPermission));
  if (!lease_permits(*lease, scope)) return fail(std::string(kLeaseRefusal));
  return ok();
}

Result<os::Child> spawn_with_task_desktop_permission(DesktopScope scope, const os::ProcessOptions& command) {
  auto lease = rt::scope_value<TaskDesktopLease>();
  if (!lease) return fail(std::string(kNoTaskPermission));
  return lease_spawn_process(*lease, scope, command);
}

std::optional<DesktopLease> current_thread_lease() { return t_thread_lease; }

ThreadLeaseGuard::~ThreadLeaseGuard() { restore_thread_lease(std::move(previous_)); }

ThreadLeaseGuard install_thread_lease(DesktopLease lease) {
  auto previous = std::exchange(t_thread_lease, std::move(lease));
  return ThreadLeaseGuard(std::move(previous));
}

void restore_thread_lease(std::optional<DesktopLease> previous) { t_thread_lease = std::move(previous); }

bool thread_lease_revoked() { return !t_thread_lease || !t_thread_lease->stop || t_thread_lease->stop->load(); }

namespace {

// The thread's lease for a wrapper: the taken-back answer first, then the
// missing-permission one.
Result<DesktopLease> thread_lease_for_wrapper() {
  if (taken_back()) return fail(std::string(kTakenBack));
  if (!t_thread_lease) return fail(std::string(kNoTaskPermission));
  return *t_thread_lease;
}

template <class F>
auto with_thread_lease(F&& f) -> decltype(f(std::declval<const DesktopLease&>())) {
  auto lease = thread_lease_for_wrapper();
  if (!lease) return fail(lease.error());
  return f(*lease);
}

}  // namespace

Status permitted(DesktopScope scope, const std::function<Status()>& call) {
  return with_thread_lease([&](const DesktopLease& l) { return under_lease(l, scope, call); });
}

Status permitted_close_window(DesktopScope scope, std::uint64_t window) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_close_window(l, window, scope); });
}

Status permitted_terminate_process(DesktopScope scope, std::int64_t pid) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_terminate_process(l, pid, scope); });
}

Result<bool> permitted_show_window(DesktopScope scope, std::uint64_t window, os::ShowCommand command) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_show_window(l, window, command, scope); });
}

Result<bool> permitted_restore_window(DesktopScope scope, std::uint64_t window) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_restore_window(l, window, scope); });
}

Result<bool> permitted_focus_window(DesktopScope scope, std::uint64_t window) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_focus_window(l, window, scope); });
}

Result<bool> permitted_set_cursor_pos(DesktopScope scope, int x, int y) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_set_cursor_pos(l, x, y, scope); });
}

Result<bool> permitted_send_input(DesktopScope scope, const std::vector<os::InputRecord>& batch) {
  return with_thread_lease([&](const DesktopLease& l) { return lease_send_input(l, scope, batch); });
}

Result<bool> permitted_send_cleanup_input(DesktopScope scope, const std::vector<os::InputRecord>& batch) {
  if (!t_thread_lease) return fail(std::string(kNoTaskPermission));
  auto& b = broker();
  std::lock_guard lock(b.mutex);
  if (!permits_locked(b, *t_thread_lease, scope, false)) return fail(std::string(kLeaseRefusal));
  return send_and_track_inputs(batch);
}

}  // namespace cvn::os_tools
