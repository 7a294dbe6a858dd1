#include "ui/status_announce.hpp"

#include <boost/json/array.hpp>

#include "store/storage_commands.hpp"

namespace cvn::ui {
namespace json = boost::json;

json::object build_desktop_control_status(const std::optional<DesktopControlSession>& active,
                                          const std::vector<std::pair<std::string, std::string>>& allowed,
                                          const std::vector<std::string>& paused, UiLanguage language,
                                          std::chrono::steady_clock::time_point now) {
  json::object out;
  if (active) {
    std::int64_t seconds = 0;
    if (active->started && *active->started <= now)
      seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *active->started).count();
    json::object a;
    a["task"] = active->task;
    a["label"] = active->label;
    a["generation"] = active->generation;
    a["seconds"] = seconds;
    out["active"] = std::move(a);
  } else {
    out["active"] = nullptr;
  }
  json::array allowed_list;
  for (const auto& [task, label] : allowed) allowed_list.push_back(json::object{{"task", task}, {"label", label}});
  out["allowed"] = std::move(allowed_list);
  json::array paused_list;
  for (const auto& p : paused) paused_list.push_back(json::value(p));
  out["paused"] = std::move(paused_list);
  out["locale"] = ui_language_code(language);
  return out;
}

void announce_storage_change(const store::JsonStore& store, std::string_view area, json::object changes) {
  store::emit_storage_commands_event(store, area, std::move(changes));
}

std::string_view inspection_phase_name(InspectionPhase phase) {
  switch (phase) {
    case InspectionPhase::start: return "start";
    case InspectionPhase::initialize: return "initialize";
    case InspectionPhase::parse: break;
  }
  return "parse";
}

void report_plugin_inspection(UiBus& bus, std::string_view inspect_id, InspectionPhase phase, bool download) {
  json::object p;
  p["inspectId"] = inspect_id;
  p["phase"] = inspection_phase_name(phase);
  p["download"] = download;
  bus.broadcast_bus_event("plugins-inspect", std::move(p));
}

void register_status_commands(CommandTable& table) {
  // `task` is accepted and not used: the strip shows every entry.
  table.add<"desktop_control_status">(
      [](const CommandContext& cx, std::optional<std::string>) -> Result<json::object> {
        if (cx.webview() != desk::kDesktopControlLabel) return fail("Trusted desktop control strip only.");
        auto readers = cx.host().states().get<DesktopControlReaders>();
        if (readers && readers->touch_heartbeat) readers->touch_heartbeat();
        std::optional<DesktopControlSession> active;
        std::vector<std::pair<std::string, std::string>> allowed;
        std::vector<std::string> paused;
        if (readers) {
          if (readers->read_active) active = readers->read_active();
          if (readers->list_allowed) allowed = readers->list_allowed();
          if (readers->list_paused) paused = readers->list_paused();
        }
        return build_desktop_control_status(active, allowed, paused, get_app_ui_language(cx.host()),
                                            std::chrono::steady_clock::now());
      });
}

}  // namespace cvn::ui
