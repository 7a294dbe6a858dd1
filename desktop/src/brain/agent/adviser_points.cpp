#include "brain/agent/adviser_points.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/tool_index.hpp"
#include "brain/brain.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/ids.hpp"
#include "common/redact.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::agent {

std::optional<std::string_view> prepared_call_not_run(const PreparedCallCheck& check) {
  if (check.stop_requested) return "stopped";
  if (check.messages_now != check.messages_seen) return "stale_state";
  if (check.catalogue_now != check.catalogue_seen) return "stale_catalog";
  if (!check.may_run_unasked) return "needs_approval";
  return std::nullopt;
}

bool result_never_ran(std::string_view text) {
  static constexpr std::array<std::string_view, 5> openings = {
      "This action (", "The user did not approve", "Stopped by the user", "Unknown tool", "Unknown MCP tool"};
  for (auto o : openings)
    if (text.starts_with(o)) return true;
  return false;
}

bool review_due(std::string_view result_text, RavikMode mode, AdviserCounts& counts) {
  if (is_tool_success_text(result_text) || mode == RavikMode::off || result_never_ran(result_text)) return false;
  return counts.decisions.fetch_add(1) < kAdviserReviewsPerTurn;
}

bool retry_permitted(std::string_view tool, std::uint32_t consecutive, bool repeat_fired, bool stop_requested) {
  return is_read_only_tool(tool) && consecutive <= 1 && tool != "wait" && !repeat_fired && !stop_requested;
}

std::optional<AdviserVerdict> choose_observation_action(const std::optional<std::string>& selection,
                                                        std::optional<double> effect_probability, bool read_only,
                                                        bool retry_allowed, AdviserCounts& counts) {
  const std::string_view answer = selection ? std::string_view(*selection) : std::string_view();
  if (answer == "blocked") return AdviserVerdict::blocked;
  if (read_only) {
    if (answer == "safe_retry" && retry_allowed) {
      if (counts.retries.fetch_add(1) < kAdviserRetriesPerTurn) return AdviserVerdict::retried;
      return std::nullopt;
    }
    if (answer == "gather_evidence") return AdviserVerdict::gather_evidence;
    return std::nullopt;
  }
  if (answer == "gather_evidence" ||
      (effect_probability && std::isfinite(*effect_probability) && *effect_probability >= 0.5))
    return AdviserVerdict::gather_evidence;
  return std::nullopt;
}

std::optional<AdviserVerdict> review_verdict(std::string_view tool, const AdviserReview& review, bool retry_allowed,
                                             AdviserCounts& counts) {
  if (review.decided) return review.verdict;
  return choose_observation_action(review.next, review.effect_probability, is_read_only_tool(tool),
                                   retry_allowed && tool != "wait", counts);
}

std::string review_evidence(std::string_view tool, std::string_view result_text) {
  // The turn's own notes in front of a result are not the tool's words.
  return common::redact_sensitive_text(fmt::format("Tool `{}` returned: {}", tool, strip_leading_notes(result_text)),
                                       kReviewEvidenceChars);
}

namespace {

namespace bj = boost::json;

constexpr std::string_view kDesktopTools[] = {"system_move_mouse", "system_click",     "system_drag",   "system_draw",
                                              "system_scroll",     "system_type",      "system_press_keys",
                                              "focus_window",      "launch_app",       "manage_window", "set_clipboard",
                                              "run_command",       "screenshot_desktop", "list_windows", "list_controls"};

std::string text_setting(const bj::value& settings, std::string_view key) {
  const auto* o = settings.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bj::object result_object(const ToolCallResult& r) {
  bj::object o{{"id", r.id}, {"name", r.name}, {"content", r.content}};
  if (r.image) o["image"] = *r.image;
  return o;
}

void record_outcome(const AdviserRun& run, const std::string& decision, const std::string& outcome) {
  agent_hooks(run.brain)->adviser_record_outcome(run.brain, run.context, decision, outcome);
}

}  // namespace

bool may_run_unasked(std::string_view tool, const brain::AgentDefinition* agent, const bj::value& settings) {
  auto rules = brain::default_permission_rules(text_setting(settings, "permissionMode"));
  if (agent) {
    rules.insert(rules.end(), agent->permission.begin(), agent->permission.end());
  } else if (const auto* o = settings.if_object(); o && o->contains("permission")) {
    auto parsed = brain::parse_permission_rules(o->at("permission"));
    rules.insert(rules.end(), parsed.begin(), parsed.end());
  }
  if (brain::match_permission_rules(rules, tool, "*") != brain::PermissionDecision::allow) return false;
  // Which site the call acts on is not known here: a rule that asks or
  // refuses on any site keeps the call for the person.
  for (const auto& r : rules)
    if (r.level != brain::PermissionDecision::allow && brain::matches_wildcard(r.tool, tool)) return false;
  if (std::ranges::find(kDesktopTools, tool) != std::end(kDesktopTools))
    return text_setting(settings, "osAutomation") == "auto";
  return true;
}

boost::asio::awaitable<std::optional<bj::array>> run_adviser_first_step(AdviserRun run, std::string message,
                                                                        std::vector<bj::object> tools,
                                                                        std::size_t messages_now) {
  if (!run.context) co_return std::nullopt;
  auto hooks = agent_hooks(run.brain);
  const auto catalogue = tool_set_fingerprint(tools);
  auto ask = hooks->adviser_first_advice(run.brain, run.context, std::move(message), tools, messages_now);
  auto prepared = co_await std::move(ask);
  if (!prepared) co_return std::nullopt;
  PreparedCallCheck check;
  check.stop_requested = current_run_stop_requested(run.brain);
  check.messages_now = messages_now;
  check.messages_seen = prepared->messages_seen;
  check.catalogue_now = catalogue;
  check.catalogue_seen = prepared->catalogue_seen;
  check.may_run_unasked = may_run_unasked(prepared->tool, run.agent, run.settings);
  if (const auto reason = prepared_call_not_run(check)) {
    record_outcome(run, prepared->decision, "not_run:" + std::string(*reason));
    co_return std::nullopt;
  }
  providers::ToolCall call;
  call.id = "ravik-" + common::new_uuid_v4();
  call.name = prepared->tool;
  call.args = prepared->args;
  auto op = hooks->execute_tool_call(run.brain, call, run.settings);
  auto result = co_await std::move(op);
  record_outcome(run, prepared->decision, "executed");
  bj::array out;
  out.push_back(bj::object{{"role", "assistant"},
                           {"text", ""},
                           {"toolCalls", bj::array{bj::object{{"id", call.id}, {"name", call.name}, {"args", call.args}}}},
                           {"prepared", bj::object{{"by", "ravik"}, {"decision", prepared->decision}}}});
  out.push_back(bj::object{{"role", "tool"}, {"results", bj::array{result_object(result)}}});
  co_return out;
}

boost::asio::awaitable<ToolCallResult> review_failed_call(AdviserRun run, RepeatCounter& repeats, ReviewedCall reviewed,
                                                          ToolCallResult result) {
  const auto mode = run.context ? run.context->observations : RavikMode::off;
  if (!review_due(result.content, mode, run.counts)) co_return result;
  auto hooks = agent_hooks(run.brain);
  const auto& call = reviewed.call;
  const bool stop = current_run_stop_requested(run.brain);
  ReviewRequest request;
  request.id = "dec-" + common::new_uuid_v4();
  request.tool = call.name;
  request.args = call.args;
  request.call_id = call.id;
  request.step = reviewed.step;
  request.evidence = review_evidence(call.name, result.content);
  request.call_key = repeat_call_key(call.name, call.args);
  request.consecutive = std::min<std::uint32_t>(reviewed.consecutive, 255);
  request.retry_allowed = retry_permitted(call.name, reviewed.consecutive, reviewed.repeat_fired, stop);
  if (mode == RavikMode::shadow) {
    // Sent in the background: the turn goes on without a verdict.
    auto b = run.brain.shared_from_this();
    auto context = run.context;
    auto send = [](std::shared_ptr<brain::Brain> brain, std::shared_ptr<RavikTurnContext> ctx,
                   ReviewRequest req) -> boost::asio::awaitable<void> {
      auto h = agent_hooks(*brain);
      auto op = h->adviser_review(*brain, std::move(ctx), std::move(req));
      co_await std::move(op);
    };
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = send(std::move(b), std::move(context), std::move(request));
    rt::spawn(ex, std::move(task), "adviser review");
    co_return result;
  }
  const bool retry_allowed = request.retry_allowed;
  const auto decision = request.id;
  auto ask = hooks->adviser_review(run.brain, run.context, std::move(request));
  auto limited = rt::with_timeout(kAdviserReviewLimit + kAdviserLocalWork, std::move(ask));
  auto answered = co_await std::move(limited);
  const auto review = answered ? *answered : AdviserReview{};
  const auto verdict = review_verdict(call.name, review, retry_allowed, run.counts);
  if (!verdict) co_return result;
  if (*verdict == AdviserVerdict::retried) {
    auto again_call = call;
    again_call.id = call.id + "-retry";
    auto again = hooks->execute_tool_call(run.brain, again_call, run.settings);
    result = co_await std::move(again);
    record_outcome(run, decision, is_tool_success_text(result.content) ? "retry_succeeded" : "retry_failed");
    record_repeat_call(repeats, call.name, call.args, false, true);
  }
  result.content = prepend_note(result.content, adviser_verdict_note(*verdict));
  co_return result;
}

}  // namespace cvn::agent
