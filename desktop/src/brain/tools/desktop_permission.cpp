#include "brain/tools/desktop_permission.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/tools/desktop_consent.hpp"
#include "brain/tools/dispatcher.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_control.hpp"
#include "rt/channel.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/store_updates.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;
using common::ToolOutput;
using os_tools::DesktopScope;

namespace {

struct ScopedTool {
  std::string_view name;
  DesktopScope scope;
};

constexpr std::array<ScopedTool, 13> kDesktopScopedTools = {{
    {"system_click", DesktopScope::Mouse},
    {"system_scroll", DesktopScope::Mouse},
    {"system_drag", DesktopScope::Mouse},
    {"system_draw", DesktopScope::Mouse},
    {"system_move_mouse", DesktopScope::Mouse},
    {"system_type", DesktopScope::Keyboard},
    {"system_press_keys", DesktopScope::Keyboard},
    {"focus_window", DesktopScope::Windows},
    {"manage_window", DesktopScope::Windows},
    {"set_clipboard", DesktopScope::Clipboard},
    {"launch_app", DesktopScope::Launch},
    {"run_command", DesktopScope::Shell},
    {"ide_run", DesktopScope::Shell},
}};

ToolOutput refused(std::string_view text) { return ToolOutput{.text = std::string(text), .blocked = true}; }
ToolOutput plain(std::string_view text) { return ToolOutput{.text = std::string(text)}; }

constexpr std::string_view kReleasedReason = "phase ended or worker dropped";

// From a successful acquisition to the end of the call, whatever the path:
// the phase of that generation ends (its session's stop flag is set and
// held inputs are let go), the release is audited and the strip refreshed.
class DesktopPhaseGuard {
 public:
  DesktopPhaseGuard(brain::Brain& brain, os_tools::DesktopApproval approval, std::string tool)
      : brain_(brain), approval_(std::move(approval)), tool_(std::move(tool)) {}
  DesktopPhaseGuard(const DesktopPhaseGuard&) = delete;
  DesktopPhaseGuard& operator=(const DesktopPhaseGuard&) = delete;
  ~DesktopPhaseGuard() {
    os_tools::end_desktop_phase(approval_);
    os_tools::append_desktop_control_audit(brain_, approval_.task, tool_, "released", kReleasedReason);
    os_tools::sync_desktop_control_window(brain_);
  }

 private:
  brain::Brain& brain_;
  os_tools::DesktopApproval approval_;
  std::string tool_;
};

// Runs the call and always hands over an output, so the watch never waits
// on a body that ended without one.
asio::awaitable<void> run_and_send(DesktopCall call, rt::OneshotSender<ToolOutput> done) {
  ToolOutput out;
  try {
    auto op = call();
    out = co_await std::move(op);
  } catch (const std::exception& e) {
    out = common::make_tool_failure_output_owned(std::string("Tool error: ") + e.what());
  }
  done.send(std::move(out));
}

// Gives an abandoned call its last seconds; what it returns is discarded.
asio::awaitable<void> wind_down(std::chrono::milliseconds limit, rt::OneshotReceiver<ToolOutput>& done) {
  auto wait = rt::with_timeout(limit, done.recv());
  co_await std::move(wait);
}

// The call under the lease: its scope carries the lease as the task's
// desktop permission; the watch renews the lease, lets the broker expire
// what is old and answers the first of the call's end, the session's end
// and the run's cancellation.
asio::awaitable<ToolOutput> run_under_control(brain::Brain& brain, const std::string& run_id,
                                              const os_tools::DesktopLease& lease, DesktopScope scope,
                                              rt::CancelToken stop, DesktopCall call) {
  const auto timings = brain.state<DesktopStageTimings>();
  os_tools::sync_desktop_control_window(brain);
  auto [sender, receiver] = rt::make_oneshot<ToolOutput>();
  auto ex = co_await asio::this_coro::executor;
  auto call_scope = rt::current_scope()->with<os_tools::TaskDesktopLease>(lease);
  rt::spawn(rt::with_scope(ex, std::move(call_scope)), run_and_send(std::move(call), std::move(sender)),
            "desktop tool call");
  while (true) {
    if (auto out = receiver.try_recv()) {
      if (!os_tools::lease_permits(lease, scope)) co_return plain(kReleasedBeforeDone);
      co_return std::move(*out);
    }
    auto tick = rt::sleep(timings.tick, stop);
    const bool ticked = co_await std::move(tick);
    if (!ticked) {
      os_tools::release_desktop_control(run_id, false);
      auto last = wind_down(timings.wind_down, receiver);
      co_await std::move(last);
      co_return plain(kTaskStopped);
    }
    os_tools::touch_desktop_lease(lease);
    os_tools::expire_desktop_session();
    if (desk::guard_stop_requested()) os_tools::release_desktop_control(run_id, true);
    if (lease.stop && lease.stop->load()) {
      auto last = wind_down(timings.wind_down, receiver);
      co_await std::move(last);
      co_return plain(kControlReleased);
    }
  }
}

std::string_view locale_of(const bj::object& settings) {
  const auto* locale = settings.if_contains("locale");
  return locale && locale->is_string() ? std::string_view(locale->get_string()) : std::string_view();
}

}  // namespace

std::optional<DesktopScope> desktop_scope_of_tool(std::string_view name) {
  for (const auto& t : kDesktopScopedTools)
    if (t.name == name) return t.scope;
  return std::nullopt;
}

std::optional<os_tools::DesktopLease> reuse_desktop_grant(const os_tools::DesktopApproval& approval) {
  return os_tools::auto_grant_allowed_task(approval);
}

asio::awaitable<ToolOutput> run_with_desktop_permission(brain::Brain& brain, std::string name, DesktopScope scope,
                                                        bj::value args, bj::object settings, DesktopCall call) {
  const auto run_id = agent::current_run_id();
  if (!run_id) co_return refused(kNoLiveTask);
  auto run = agent::current_live_run(brain);
  if (!run) co_return refused(kTaskNotRunning);
  if (!os_tools::emergency_controls_alive()) co_return refused(kControlsUnavailable);
  if (brain::read_os_automation_mode(settings) == "off") co_return refused(kSystemControlOff);

  auto approval = os_tools::acquire_desktop_control(*run_id, run->label, scope);
  if (!approval) co_return plain(approval.error());
  DesktopPhaseGuard phase(brain, *approval, name);

  auto lease = reuse_desktop_grant(*approval);
  if (lease) {
    os_tools::append_desktop_control_audit(brain, *run_id, name, "granted", "allowed earlier in this task");
  } else {
    os_tools::append_desktop_control_audit(brain, *run_id, name, "requested", "local consent required");
    const auto language = store::read_locale_language(locale_of(settings));
    auto ask = ask_desktop_control_consent(brain, language, describe_desktop_request(language, name, args, run->label),
                                           run->stop);
    const bool allowed = co_await std::move(ask);
    if (!allowed) {
      os_tools::append_desktop_control_audit(brain, *run_id, name, "denied", "cancelled, expired, or declined locally");
      co_return refused(kNotApproved);
    }
    if (!agent::current_live_run(brain)) co_return refused(kStoppedWhileAsking);
    auto redeemed = os_tools::redeem_desktop_approval(*approval, true);
    if (!redeemed) co_return plain(redeemed.error());
    os_tools::append_desktop_control_audit(brain, *run_id, name, "granted", "trusted local dialog");
    lease = std::move(*redeemed);
  }
  auto under = run_under_control(brain, *run_id, *lease, scope, run->stop, std::move(call));
  co_return co_await std::move(under);
}

asio::awaitable<ToolOutput> desktop_control_permission(brain::Brain& brain, std::string name, bj::value args,
                                                       bj::object settings) {
  const auto scope = desktop_scope_of_tool(name);
  if (!scope) {
    auto run = dispatch_tool_call(brain, std::move(name), std::move(args), std::move(settings));
    co_return co_await std::move(run);
  }
  // The call may outlive the stage by its wind-down; it keeps the brain.
  DesktopCall call = [self = brain.shared_from_this(), name, args, settings]() {
    return dispatch_tool_call(*self, name, args, settings);
  };
  auto stage = run_with_desktop_permission(brain, name, *scope, std::move(args), std::move(settings), std::move(call));
  co_return co_await std::move(stage);
}

}  // namespace cvn::tools
