#include "brain/workflow/graph_schedules.hpp"

#include <cmath>

#include <boost/json.hpp>

#include "brain/brain.hpp"
#include "brain/chat/legacy_store.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/workflow/number_reading.hpp"
#include "brain/workflow/schedule_firing.hpp"
#include "brain/workflow/value_texts.hpp"
#include "common/json.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

constexpr double kMostMinutes = 9'000'000'000'000'000'000.0;
// The largest count of minutes whose milliseconds fit in 64 bits.
constexpr std::uint64_t kInfiniteMinutes = 307'445'734'561'825ULL;

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

using json::member;

std::optional<unsigned> read_clock_number(std::string_view s) {
  s = trim_ascii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 9) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// 1 to 7, or none when no weekly review is wanted.
std::optional<unsigned> weekly_day(const bj::value& v) {
  double day = 1;
  if (v.is_number()) {
    const double d = v.to_number<double>();
    if (d >= 0 && std::floor(d) == d) day = d;
  }
  if (day < 1 || day > 7) return std::nullopt;
  return static_cast<unsigned>(day);
}

}  // namespace

std::optional<ScheduleSpec> parse_schedule_params(const bj::value& params) {
  const auto* o = params.if_object();
  if (!o || is_falsy_json(member(*o, "enabled"))) return std::nullopt;
  if (json_text_or_undefined(member(*o, "mode")) == "cron") {
    const std::string text(trim_ascii(json_text_or_undefined(member(*o, "cron"))));
    auto expr = common::parse_cron_expression(text);
    if (!expr) return std::nullopt;
    return CronSchedule{text, std::move(*expr)};
  }
  const auto* every = o->if_contains("everyMinutes");
  const auto n = every ? json_to_js_number(*every) : JsNumber{};
  const double rounded = std::floor(n.value + 0.5);
  if (!n.is_number || std::isnan(rounded) || !(rounded > 1)) return IntervalSchedule{1};
  if (std::isinf(rounded)) return IntervalSchedule{kInfiniteMinutes};
  return IntervalSchedule{static_cast<std::uint64_t>(std::min(rounded, kMostMinutes))};
}

std::optional<ClockTime> parse_clock_time(const bj::value& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string_view text = trim_ascii(v.get_string());
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_clock_number(text.substr(0, colon));
  const auto minute = read_clock_number(text.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return ClockTime{*hour, *minute};
}

std::vector<std::pair<std::string, std::string>> company_rhythm_crons(const bj::object& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* company = settings.if_contains("company");
  if (!company || !company->is_object()) return out;
  const auto& c = company->get_object();
  const auto daily = [&](const char* name, std::string_view on, std::string_view time) {
    if (member(c, on) != bj::value(true)) return;
    if (const auto t = parse_clock_time(member(c, time)))
      out.emplace_back(name, std::to_string(t->minute) + " " + std::to_string(t->hour) + " * * *");
  };
  daily("morning", "morningEnabled", "morningTime");
  daily("eod", "eodEnabled", "eodTime");
  if (member(c, "weeklyEnabled") == bj::value(true)) {
    const auto t = parse_clock_time(member(c, "weeklyTime"));
    const auto day = weekly_day(member(c, "weeklyDay"));
    if (t && day)
      out.emplace_back("weekly", std::to_string(t->minute) + " " + std::to_string(t->hour) + " * * " +
                                     std::to_string(*day % 7));
  }
  return out;
}

std::map<std::string, ScheduleEntry> wanted_schedules(const bj::value& graphs, const bj::object& settings) {
  std::map<std::string, ScheduleEntry> wanted;
  if (const auto* list = graphs.if_array()) {
    for (const auto& g : *list) {
      const auto* graph = g.if_object();
      if (!graph || !is_falsy_json(member(*graph, "disabled"))) continue;
      const auto* nodes = graph->if_contains("nodes");
      if (!nodes || !nodes->is_array()) continue;
      const auto graph_id = json_text_or_undefined(member(*graph, "id"));
      for (const auto& n : nodes->get_array()) {
        const auto* node = n.if_object();
        if (!node || member(*node, "type") != bj::value("trigger.schedule")) continue;
        if (!is_falsy_json(member(*node, "disabled"))) continue;
        auto spec = parse_schedule_params(member(*node, "params"));
        if (!spec) continue;
        const auto node_id = json_text_or_undefined(member(*node, "id"));
        auto key = graph_id + ":" + node_id;
        wanted.insert_or_assign(key, ScheduleEntry{key, graph_id, node_id, std::move(*spec)});
      }
    }
  }
  for (auto& [name, text] : company_rhythm_crons(settings)) {
    auto expr = common::parse_cron_expression(text);
    if (!expr) continue;
    auto key = "company:" + name;
    wanted.insert_or_assign(key, ScheduleEntry{key, "company", name, CronSchedule{text, std::move(*expr)}});
  }
  return wanted;
}

void sync_graph_schedules(brain::Brain& brain) {
  chat::migrate_legacy_workflow_runs(brain.store());
  const auto graphs = store::read_local_store_value(brain.store(), "workflowGraphs");
  const auto settings = brain::read_settings_document(brain.store());
  auto wanted = wanted_schedules(graphs, settings);

  auto& table = brain.state<ScheduleTaskTable>();
  std::lock_guard lock(table.mutex);
  for (auto it = table.tasks.begin(); it != table.tasks.end();) {
    const auto w = wanted.find(it->first);
    if (w == wanted.end() || schedule_signature(w->second.spec) != it->second.signature) {
      it->second.token.cancel();
      it = table.tasks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, entry] : wanted) {
    if (table.tasks.contains(key)) continue;
    rt::CancelToken token;
    table.tasks.emplace(key, ScheduleTaskTable::Running{schedule_signature(entry.spec), token});
    auto self = brain.shared_from_this();
    const auto settings_copy = table.settings;
    ScheduleFiring fire = [self, entry, settings_copy]() { return fire_schedule(*self, entry, settings_copy); };
    rt::spawn(
        brain.runtime(),
        [spec = entry.spec, settings_copy, fire = std::move(fire), token]() {
          return run_schedule_timer(spec, settings_copy, fire, token);
        },
        "schedule " + key);
  }
}

}  // namespace cvn::workflow
