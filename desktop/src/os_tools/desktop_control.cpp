#include "os_tools/desktop_control.hpp"

#include <algorithm>

#include <boost/json/object.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/hook_slot.hpp"
#include "desk/desktop_control.hpp"
#include "desk/input_guard.hpp"
#include "platform/host/app_states.hpp"
#include "platform/host/host.hpp"
#include "platform/os/window_actions.hpp"
#include "rt/time.hpp"
#include "store/store_updates.hpp"
#include "ui/status_announce.hpp"

namespace cvn::os_tools {

void append_desktop_control_audit(brain::Brain& brain, std::string_view task, std::string_view scope,
                                  std::string_view event, std::string_view reason) {
  boost::json::object record;
  record["type"] = "desktop_control";
  record["task"] = task;
  record["scope"] = scope;
  record["event"] = event;
  record["reason"] = reason;
  record["at"] = std::max<std::int64_t>(0, rt::system_clock().wall_ms());
  store::append_desktop_control_audit(brain.store(), record);
  chat::post_ui_message(brain, std::move(record));
}

void sync_desktop_control_window(brain::Brain& brain) {
  host::Host* host = brain.host();
  if (!host) return;
  bool wanted = read_desktop_control_active().has_value() || desktop_approval_pending() ||
                !list_desktop_control_allowed().empty() || !list_paused_desktop_tasks().empty();
  // The host hands its calls to the main thread; post rather than wait.
  host->post_to_main([host, wanted] {
    const std::string label(desk::kDesktopControlLabel);
    if (!host->window_exists(label)) return;
    if (!wanted) {
      (void)host->hide(label);
      return;
    }
    // At the top right of the work area of the main window's monitor.
    auto main = host->position("main");
    auto size = host->inner_size(label);
    if (main && size) {
      if (auto area = os::monitor_work_area_at(static_cast<int>(main->x), static_cast<int>(main->y))) {
        (void)host->set_position(label, {static_cast<double>(area->right) - size->width, static_cast<double>(area->top)});
      }
    }
    (void)host->show(label);
  });
}

void revoke_desktop_control(brain::Brain& brain, bool stop) {
  auto active = read_desktop_control_active();
  auto allowed = list_desktop_control_allowed();
  release_desktop_control(std::nullopt, !stop);
  desk::clear_guard_stop();
  for (const auto& [task, label] : allowed) {
    if (active && active->task == task) continue;
    append_desktop_control_audit(brain, task, "desktop", "revoked", "user took back control");
  }
  if (active) {
    if (stop) {
      append_desktop_control_audit(brain, active->task, "desktop", "revoked", "user stopped task");
      agent::stop_agent_runs(brain, agent::RunSelector::run(active->task));
    } else {
      append_desktop_control_audit(brain, active->task, "desktop", "revoked", "user took back control");
    }
  }
  auto neighbours = brain::read_hook_slot<DesktopControlNeighbours>(brain);
  neighbours->stop_screen_share(brain, "the user took back desktop control");
  sync_desktop_control_window(brain);
}

void register_desktop_control_readers(host::AppStates& states) {
  auto readers = std::make_shared<ui::DesktopControlReaders>();
  readers->read_active = []() -> std::optional<ui::DesktopControlSession> {
    auto a = read_desktop_control_active();
    if (!a) return std::nullopt;
    return ui::DesktopControlSession{a->task, a->label, a->generation, a->granted_at};
  };
  readers->list_allowed = [] { return list_desktop_control_allowed(); };
  readers->list_paused = [] { return list_paused_desktop_tasks(); };
  readers->touch_heartbeat = [] { desk::touch_desktop_control_heartbeat(); };
  states.manage(std::move(readers));
}

}  // namespace cvn::os_tools
