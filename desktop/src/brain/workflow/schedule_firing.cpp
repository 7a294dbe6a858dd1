#include "brain/workflow/schedule_firing.hpp"

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "brain/chat/outgoing.hpp"
#include "brain/company/review_hooks.hpp"
#include "brain/hook_slot.hpp"
#include "brain/workflow/run_admission.hpp"
#include "brain/workflow/trigger_runs.hpp"
#include "brain/workflow/value_texts.hpp"
#include "common/log.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

void post_notice(brain::Brain& brain, std::string text) {
  chat::post_ui_message(brain, bj::object{{"type", "info"}, {"level", "notice"}, {"text", std::move(text)}});
}

const bj::value* path(const bj::object& o, std::initializer_list<std::string_view> keys) {
  const bj::value* at = nullptr;
  const bj::object* in = &o;
  for (auto key : keys) {
    if (!in) return nullptr;
    at = in->if_contains(key);
    if (!at) return nullptr;
    in = at->if_object();
  }
  return at;
}

std::size_t count_items(const bj::object& o, std::initializer_list<std::string_view> keys) {
  const auto* v = path(o, keys);
  return v && v->is_array() ? v->get_array().size() : 0;
}

boost::asio::awaitable<void> fire_company_review(brain::Brain& brain, const std::string& kind) {
  const auto hooks = brain::read_hook_slot<company::CompanyReviewHooks>(brain);
  const company::ReviewHook* hook = nullptr;
  if (kind == "morning") hook = &hooks->run_morning_review;
  if (kind == "eod") hook = &hooks->run_end_of_day_review;
  if (kind == "weekly") hook = &hooks->run_weekly_review;
  Result<bj::object> result = std::unexpected("unknown rhythm timer " + kind);
  if (hook && !*hook) result = std::unexpected(std::string("Company reviews are not available in this build."));
  if (hook && *hook) {
    try {
      auto review = (*hook)(brain);
      result = co_await std::move(review);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
  }
  post_notice(brain, result ? review_ready_text(kind, *result)
                            : "A scheduled Zovavod EV review did not run: " + result.error());
}

boost::asio::awaitable<void> fire_graph(brain::Brain& brain, const ScheduleEntry& entry,
                                        const ScheduleTimerSettings& settings) {
  bool admitted = false;
  for (int i = 0; i < settings.admission_tries && !admitted; ++i) {
    admitted = admit_workflow_run(brain, entry.owner);
    if (!admitted) co_await rt::sleep(settings.admission_wait);
  }
  if (!admitted) admitted = admit_workflow_run(brain, entry.owner);
  if (!admitted) {
    post_notice(brain, "A scheduled workflow was skipped — something else was still running.");
    co_return;
  }
  std::optional<bj::object> graph;
  const auto graphs = store::read_local_store_value(brain.store(), "workflowGraphs");
  if (const auto* list = graphs.if_array())
    for (const auto& g : *list)
      if (const auto* o = g.if_object(); o && o->contains("id") && json_text_or_undefined(o->at("id")) == entry.owner) {
        graph = *o;
        break;
      }
  if (!graph) {
    post_notice(brain, "That workflow no longer exists.");
    co_return;
  }
  auto run = run_graph_on_trigger(brain, TriggerRun{"schedule", entry.target, std::move(*graph), bj::object(), nullptr});
  co_await std::move(run);
}

}  // namespace

std::string review_ready_text(std::string_view kind, const bj::object& result) {
  if (kind == "morning") {
    const auto* s = path(result, {"plan", "conciseSummary"});
    const std::string summary = s && s->is_string() ? std::string(s->get_string()) : "see the Zovavod EV page";
    return "Morning review is ready: " + summary;
  }
  if (kind == "eod")
    return fmt::format(
        "End-of-day review is ready: {} completed, {} left in focus. Close the day when you have read it.",
        count_items(result, {"review", "facts", "completedWork"}),
        count_items(result, {"review", "facts", "unfinishedFocus"}));
  return fmt::format("Weekly review is ready: {} completed this week, {} decision(s) waiting.",
                     count_items(result, {"review", "facts", "completedWork"}),
                     count_items(result, {"review", "facts", "decisionsOpen"}));
}

boost::asio::awaitable<void> fire_schedule(brain::Brain& brain, ScheduleEntry entry, ScheduleTimerSettings settings) {
  try {
    if (entry.owner == "company") {
      co_await fire_company_review(brain, entry.target);
    } else {
      co_await fire_graph(brain, entry, settings);
    }
  } catch (const boost::system::system_error&) {
    throw;  // the task was aborted: the firing stops with it
  } catch (const std::exception& e) {
    log::write("workflow", "schedule {} firing failed: {}", entry.key, e.what());
  }
}

}  // namespace cvn::workflow
