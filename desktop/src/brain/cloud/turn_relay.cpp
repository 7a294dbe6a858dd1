#include "brain/cloud/turn_relay.hpp"

#include <cmath>
#include <limits>

#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

const bj::value& member(const bj::value& v, std::string_view key) {
  static const bj::value none;
  const auto* o = v.if_object();
  const auto* m = o ? o->if_contains(key) : nullptr;
  return m ? *m : none;
}

bool truthy(const bj::value& v) { return json_value_is_truthy(v); }

std::string text_cut(const bj::value& v, std::size_t n) { return truncate_utf16_units(json_value_to_js_string(v), n); }

bj::value event_step(const bj::value& message) {
  const auto& step = member(message, "step");
  return truthy(step) ? step : bj::value(0);
}

bool in_relayed_turn(const TurnRelay& relay, const bj::value& message) {
  if (!relay.session || !relay.conversation) return false;
  const auto* conv = member(message, "conv").if_string();
  return conv && std::string_view(*conv) == *relay.conversation;
}

std::vector<bj::value> one(std::optional<bj::value> event) {
  std::vector<bj::value> out;
  if (event) out.push_back(std::move(*event));
  return out;
}

bj::value copied_or_empty(const bj::value& v) { return truthy(v) ? v : bj::value(""); }

// The second step: the event of a message of the relayed conversation.
std::optional<bj::value> turn_event(TurnRelay& relay, std::string_view type, const bj::value& m) {
  if (type == "plan") {
    const auto& steps = member(m, "steps");
    bj::array summary;
    if (const auto* list = steps.if_array())
      summary = summarize_plan_steps(*list);
    else if (truthy(steps))
      return std::nullopt;
    return wrap_turn_event(relay, "task_planned",
                           bj::object{{"objective", text_cut(member(m, "objective"), 2000)}, {"steps", summary}});
  }
  if (type == "tool") {
    std::string input = "{}";
    if (const auto& label = member(m, "label"); truthy(label))
      input = json_value_to_js_string(label);
    else if (const auto& args = member(m, "args"); truthy(args))
      input = json::dump(args);
    return wrap_turn_event(relay, "tool_started",
                           bj::object{{"step", event_step(m)},
                                      {"tool", text_cut(member(m, "name"), 80)},
                                      {"input", truncate_utf16_units(input, 2000)}});
  }
  if (type == "info")
    return wrap_turn_event(
        relay, "agent_reflection",
        bj::object{{"step", 0}, {"thought", text_cut(member(m, "text"), 2000)}, {"decision", "continue"}});
  if (type == "error") {
    const auto& text = member(m, "text");
    return wrap_turn_event(relay, "error_retry",
                           bj::object{{"step", 0},
                                      {"attempt", 1},
                                      {"max_attempts", 1},
                                      {"error", text_cut(truthy(text) ? text : member(m, "message"), 2000)}});
  }
  if (type == "budget")
    return wrap_turn_event(relay, "cost_update",
                           bj::object{{"spent_micro_eur", euros_to_micro(member(m, "spentEuro"))},
                                      {"budget_micro_eur", euros_to_micro(member(m, "budgetEuro"))}});
  if (type == "assistant" || type == "assistant_done") {
    const auto& text = member(m, "text");
    if (!truthy(text)) return std::nullopt;
    return wrap_turn_event(relay, "assistant_text", bj::object{{"text", text_cut(text, 4000)}, {"done", true}});
  }
  if (type == "tool_result") {
    bool ok = true;
    if (truthy(member(m, "rejected")))
      ok = false;
    else if (const auto* b = member(m, "ok").if_bool())
      ok = *b;
    const auto& content = member(m, "content");
    return wrap_turn_event(relay, "tool_output",
                           bj::object{{"step", event_step(m)},
                                      {"tool", text_cut(member(m, "name"), 80)},
                                      {"ok", ok},
                                      {"output", text_cut(truthy(content) ? content : member(m, "text"), 4000)},
                                      {"files", bj::array()}});
  }
  if (type == "thinking_done") {
    const auto& text = member(m, "text");
    if (!truthy(text)) return std::nullopt;
    return wrap_turn_event(
        relay, "agent_reflection",
        bj::object{{"step", event_step(m)}, {"thought", text_cut(text, 2000)}, {"decision", "continue"}});
  }
  return std::nullopt;
}

}  // namespace

std::optional<bj::value> wrap_turn_event(TurnRelay& relay, std::string_view kind, bj::value data) {
  if (!relay.session) return std::nullopt;
  ++relay.seq;
  return bj::object{{"type", "event"}, {"session", *relay.session}, {"seq", relay.seq}, {"kind", kind},
                    {"data", std::move(data)}};
}

std::vector<bj::value> ui_event_to_cloud_events(TurnRelay& relay, const bj::value& message) {
  if (!relay.session || !message.is_object()) return {};
  const auto* type_value = member(message, "type").if_string();
  const std::string_view type = type_value ? std::string_view(*type_value) : std::string_view();

  if (type == "error") relay.error_seen = true;
  if (type == "confirm") {
    if (!in_relayed_turn(relay, message)) return {};
    const auto& action = member(message, "action");
    return one(wrap_turn_event(relay, "approval_request",
                               bj::object{{"approval_id", member(message, "id")},
                                          {"kind", member(message, "host") == bj::value("system") ? "system" : "browser"},
                                          {"tool", copied_or_empty(member(action, "name"))},
                                          {"summary", copied_or_empty(member(action, "label"))}}));
  }
  if (type == "turn_done") {
    const auto* conv = member(message, "conv").if_string();
    if (!relay.conversation || !conv || std::string_view(*conv) != *relay.conversation) return {};
    bj::value status = "succeeded";
    if (relay.killed)
      status = "killed";
    else if (const auto& reason = member(message, "reason"); truthy(reason))
      status = reason;
    else if (relay.error_seen)
      status = "failed";
    auto event = wrap_turn_event(relay, "final_complete",
                                 bj::object{{"status", std::move(status)}, {"summary", ""}, {"files", bj::array()}});
    relay.session.reset();
    return one(std::move(event));
  }
  if (type == "confirm_resolved") {
    if (!in_relayed_turn(relay, message)) return {};
    return one(wrap_turn_event(relay, "approval_resolved",
                               bj::object{{"approval_id", member(message, "id")},
                                          {"decision", truthy(member(message, "approved")) ? "approve" : "deny"},
                                          {"resolved_by", "desktop"}}));
  }
  if (!in_relayed_turn(relay, message)) return {};
  return one(turn_event(relay, type, message));
}

bj::value to_cloud_plan_step(const bj::value& step, std::size_t position) {
  const auto number = static_cast<std::uint64_t>(position) + 1;
  if (!step.is_object()) {
    const std::string own = truthy(step) ? std::string() : json_value_to_js_string(step);
    return bj::object{{"index", number},
                      {"title", truncate_utf16_units(own, 400)},
                      {"tool", truncate_utf16_units(own, 80)},
                      {"status", "pending"}};
  }
  const auto& index = member(step, "index");
  const auto& title = member(step, "title");
  const auto& status = member(step, "status");
  bj::value state = "pending";
  if (status == bj::value("active"))
    state = "running";
  else if (truthy(status))
    state = status;
  return bj::object{{"index", truthy(index) ? index : bj::value(number)},
                    {"title", text_cut(truthy(title) ? title : member(step, "text"), 400)},
                    {"tool", text_cut(member(step, "tool"), 80)},
                    {"status", std::move(state)}};
}

bj::array summarize_plan_steps(const bj::array& steps) {
  bj::array out;
  out.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) out.push_back(to_cloud_plan_step(steps[i], i));
  return out;
}

std::string truncate_utf16_units(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (lead >= 0xF0 && lead < 0xF8)
      len = 4;
    else if (lead >= 0xE0)
      len = lead < 0xF0 ? 3 : 1;
    else if (lead >= 0xC0)
      len = 2;
    if (i + len > text.size()) len = 1;
    const std::size_t cost = len == 4 ? 2 : 1;
    if (units + cost > n) break;
    units += cost;
    i += len;
  }
  return std::string(text.substr(0, i));
}

bj::value euros_to_micro(const bj::value& euros) {
  const double x = json_value_to_f64(euros);
  if (std::isnan(x)) return 0;
  const double micro = std::floor(1'000'000.0 * x + 0.5);
  if (!std::isfinite(micro)) return nullptr;
  constexpr double kMax = 9223372036854775807.0;
  if (micro >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (micro <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(micro);
}

}  // namespace cvn::cloud
