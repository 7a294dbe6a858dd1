#include "brain/chat/cognitive_observe.hpp"

#include <cmath>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/cognitive/cognitive_lists.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace bj = boost::json;
using cognitive::ObservationKind;
using cognitive::ObservationSource;

namespace {

double importance_of(ObservationKind kind) {
  switch (kind) {
    case ObservationKind::user_request: return 1.0;
    case ObservationKind::run_started: return 0.1;
    case ObservationKind::run_completed: return 0.3;
    case ObservationKind::run_failed: return 0.4;
    case ObservationKind::run_stopped: return 0.3;
    case ObservationKind::tool_rejected: return 0.4;
    case ObservationKind::workflow_completed: return 0.3;
    case ObservationKind::workflow_failed: return 0.5;
    case ObservationKind::long_task_progress: return 0.3;
    case ObservationKind::long_task_ended: return 0.7;
    case ObservationKind::approval_resolved: return 0.8;
    case ObservationKind::schedule_fired: return 0.3;
    case ObservationKind::webhook_fired: return 0.3;
    case ObservationKind::task_changed: return 0.3;
    default: return 0.0;
  }
}

std::string text_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? json_value_as_string(*v) : std::string();
}

// An unsigned whole number, else none.
std::optional<std::uint64_t> count_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64()) return v->get_int64() >= 0 ? std::optional<std::uint64_t>(v->get_int64()) : std::nullopt;
  return std::nullopt;
}

bool is_true(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

}  // namespace

cognitive::Observation new_observation(std::string id, ObservationSource source, ObservationKind kind,
                                       std::uint64_t at_ms, std::string_view summary, std::string dedup_key,
                                       cognitive::ObservationRef reference) {
  cognitive::Observation obs;
  obs.id = std::move(id);
  obs.source = source;
  obs.kind = kind;
  obs.at = at_ms;
  obs.summary = common::collapse_whitespace(summary, 400);
  obs.reference = std::move(reference);
  obs.importance = importance_of(kind);
  obs.dedup_key = std::move(dedup_key);
  obs.risk = cognitive::RiskLevel::none;
  return obs;
}

std::optional<cognitive::Observation> observation_from_ui_message(std::string id, const bj::value& message,
                                                                  std::uint64_t now_ms) {
  const auto* o = message.if_object();
  if (!o) return std::nullopt;
  const std::string type = text_of(*o, "type");
  const std::string conv = text_of(*o, "conv");
  const std::string seconds = std::to_string(now_ms / 1000);
  cognitive::ObservationRef conv_ref;
  conv_ref.conv_id = conv;
  const auto make = [&](ObservationSource source, ObservationKind kind, std::string summary, std::string key,
                        cognitive::ObservationRef ref) {
    return new_observation(std::move(id), source, kind, now_ms, summary, std::move(key), std::move(ref));
  };

  if (type == "error") {
    return make(ObservationSource::agent, ObservationKind::run_failed,
                "A run failed (" + text_of(*o, "category") + "): " + text_of(*o, "error"), "error:" + conv + ":" + seconds,
                conv_ref);
  }
  if (type == "turn_done") {
    const bool stopped = text_of(*o, "reason") == "stopped";
    return make(ObservationSource::agent, stopped ? ObservationKind::run_stopped : ObservationKind::run_completed,
                stopped ? "A run was stopped by the user." : "A run finished.", "turn_done:" + conv + ":" + seconds,
                conv_ref);
  }
  if (type == "tool_result") {
    if (!is_true(*o, "rejected")) return std::nullopt;
    const std::string name = text_of(*o, "name");
    return make(ObservationSource::tool, ObservationKind::tool_rejected,
                "Tool " + name + " was not allowed: " + text_of(*o, "result"),
                "tool_rejected:" + text_of(*o, "id") + ":" + name, conv_ref);
  }
  if (type == "longtask") {
    const std::string phase = text_of(*o, "phase");
    const auto rounds = std::to_string(count_of(*o, "rounds").value_or(count_of(*o, "round").value_or(0)));
    const auto verified = std::to_string(count_of(*o, "verifiedCount").value_or(0));
    const std::string key = "longtask:" + conv + ":" + phase + ":" + rounds;
    if (phase == "verified_progress")
      return make(ObservationSource::long_task, ObservationKind::long_task_progress,
                  "Long task verified progress: " + verified + " items.", key, conv_ref);
    if (phase == "done")
      return make(ObservationSource::long_task, ObservationKind::long_task_ended,
                  "Long task finished after " + rounds + " rounds with " + verified + " verified items.", key, conv_ref);
    if (phase == "failed")
      return make(ObservationSource::long_task, ObservationKind::long_task_ended,
                  "Long task failed after " + rounds + " rounds.", key, conv_ref);
    if (phase == "paused")
      return make(ObservationSource::long_task, ObservationKind::long_task_ended,
                  "Long task paused (" + text_of(*o, "reason") + ") after " + rounds + " rounds.", key, conv_ref);
    return std::nullopt;
  }
  cognitive::ObservationRef run_ref;
  run_ref.run_id = text_of(*o, "runId");
  run_ref.graph_id = text_of(*o, "graphId");
  if (type == "wf_graph_done") {
    const std::string status = text_of(*o, "status");
    return make(ObservationSource::workflow,
                status == "ok" ? ObservationKind::workflow_completed : ObservationKind::workflow_failed,
                "Workflow run " + *run_ref.run_id + " ended: " + status + ". " + text_of(*o, "message"),
                "wf_done:" + *run_ref.run_id, run_ref);
  }
  if (type == "wf_graph_start") {
    const std::string source = text_of(*o, "source");
    if (source != "webhook" && source != "schedule") return std::nullopt;
    const bool hook = source == "webhook";
    return make(hook ? ObservationSource::webhook : ObservationSource::schedule,
                hook ? ObservationKind::webhook_fired : ObservationKind::schedule_fired,
                "Workflow \"" + text_of(*o, "name") + "\" started from a " + source + ".",
                "wf_start:" + *run_ref.run_id, run_ref);
  }
  if (type == "confirm_resolved") {
    cognitive::ObservationRef ref;
    ref.confirm_id = text_of(*o, "id");
    const std::string key = "confirm:" + *ref.confirm_id;
    if (is_true(*o, "approved"))
      return make(ObservationSource::user, ObservationKind::approval_resolved, "The user approved a pending action.", key,
                  ref);
    const std::string reason = text_of(*o, "reason");
    if (!reason.empty())
      return make(ObservationSource::user, ObservationKind::approval_resolved,
                  "A pending action was not approved (" + reason + ").", key, ref);
    auto obs = make(ObservationSource::user, ObservationKind::approval_resolved, "The user declined a pending action.",
                    key, ref);
    obs.user_explicit = true;
    return obs;
  }
  return std::nullopt;
}

void observe_ui_message(brain::Brain& brain, const bj::value& message) {
  auto hooks = router_hooks(brain);
  if (!hooks->cognitive_enabled(brain)) return;
  auto obs = observation_from_ui_message("o_" + common::format_now_base36() + common::random_string(4), message,
                                         common::now_unix_millis());
  if (!obs) return;
  const bool important = obs->importance >= 0.5 || obs->user_explicit;
  const std::string summary = obs->summary;
  const bool added = cognitive::add_stored_observation(brain.store(), std::move(*obs), kCognitiveInboxLimit);
  if (!important || !added) return;
  log::line("cognitive", "cognitive.observe " + json::dump(bj::object{{"event", summary}}));
  hooks->wake_cognitive_runtime(brain, "event");
}

}  // namespace cvn::chat
