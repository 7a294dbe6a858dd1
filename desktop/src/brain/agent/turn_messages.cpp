#include "brain/agent/turn_messages.hpp"

#include <cmath>

#include <fmt/format.h>

namespace cvn::agent {

namespace bj = boost::json;

namespace {
bj::object typed(std::string_view type) { return bj::object{{"type", type}}; }
}  // namespace

bj::object running_message() {
  auto m = typed("running");
  m["value"] = true;
  return m;
}

bj::object model_route_message(const providers::ModelTarget& target, std::string_view task, std::string_view conv,
                               std::string_view router) {
  auto m = typed("model_route");
  m["ref"] = providers::target_label(target);
  m["task"] = task;
  m["conv"] = conv;
  m["router"] = router;
  return m;
}

bj::object budget_message(double spent_euro, double budget_euro, bool metered, std::string_view conv) {
  auto m = typed("budget");
  m["spentEuro"] = spent_euro;
  if (std::isfinite(budget_euro))
    m["budgetEuro"] = budget_euro;
  else
    m["budgetEuro"] = nullptr;
  m["metered"] = metered;
  m["conv"] = conv;
  return m;
}

bj::object plan_cleared_message() {
  auto m = typed("plan");
  m["steps"] = bj::array{};
  return m;
}

bj::object history_message(bj::array messages) {
  auto m = typed("history");
  m["messages"] = std::move(messages);
  return m;
}

bj::object assistant_delta_message(std::string_view text) {
  auto m = typed("assistant_delta");
  m["text"] = text;
  return m;
}

bj::object thinking_delta_message(std::string_view text) {
  auto m = typed("thinking_delta");
  m["text"] = text;
  return m;
}

bj::object assistant_delta_cancel_message() { return typed("assistant_delta_cancel"); }
bj::object thinking_done_message() { return typed("thinking_done"); }

bj::object model_switch_message(std::string_view from, std::string_view to, std::string_view reason,
                                std::string_view detail, std::string_view text, std::string_view conv) {
  auto m = typed("model_switch");
  m["from"] = from;
  m["to"] = to;
  m["reason"] = reason;
  m["detail"] = detail;
  m["text"] = text;
  m["conv"] = conv;
  return m;
}

bj::object assistant_done_message(std::string_view text, std::string_view agent) {
  auto m = typed("assistant_done");
  m["text"] = text;
  m["agent"] = agent;
  return m;
}

bj::object assistant_message(std::string_view text, std::string_view agent) {
  auto m = typed("assistant");
  m["text"] = text;
  m["agent"] = agent;
  return m;
}

bj::object check_message() { return typed("check"); }
bj::object done_message() { return typed("done"); }

bj::object turn_done_message(std::string_view conv) {
  auto m = typed("turn_done");
  m["conv"] = conv;
  return m;
}

bj::object binding_refusal_message(std::string_view text, std::string_view conv) {
  auto m = typed("info");
  m["text"] = text;
  m["level"] = "notice";
  m["conv"] = conv;
  return m;
}

std::string recalled_notes_notice(std::size_t hits) {
  return fmt::format("🧠 Recalled {} saved note{}.", hits, hits == 1 ? "" : "s");
}

bj::object user_record(std::string_view text, const bj::array& images, const bj::array& files, bool command) {
  bj::object r{{"role", "user"}, {"text", text}};
  if (!images.empty()) r["images"] = images;
  if (!files.empty()) r["files"] = files;
  if (command) r["command"] = true;
  return r;
}

bj::object check_record(std::string_view note) { return bj::object{{"role", "user"}, {"text", note}, {"check", true}}; }

bj::object answer_record(bj::object assistant, const AnswerExtras& extras) {
  if (extras.agent) assistant["agent"] = *extras.agent;
  if (extras.route_class) assistant["routeClass"] = *extras.route_class;
  if (extras.switched)
    assistant["switch"] =
        bj::object{{"from", extras.switched->from}, {"to", extras.switched->to}, {"reason", extras.switched->reason}};
  if (!extras.tool_notes.empty()) {
    bj::array notes;
    for (const auto& n : extras.tool_notes) notes.emplace_back(n);
    assistant["toolNotes"] = std::move(notes);
  }
  bj::object timing{{"modelMs", extras.timing.model_ms}};
  if (extras.timing.first_ms)
    timing["firstMs"] = *extras.timing.first_ms;
  else
    timing["firstMs"] = nullptr;
  timing["models"] = extras.timing.models;
  assistant["timing"] = std::move(timing);
  return assistant;
}

bj::object tool_results_record(bj::array results, const std::vector<std::uint64_t>& tool_ms, std::uint64_t pause_ms) {
  bj::array ms;
  for (const auto t : tool_ms) ms.emplace_back(t);
  return bj::object{{"role", "tool"},
                    {"results", std::move(results)},
                    {"timing", bj::object{{"toolMs", std::move(ms)}, {"pauseMs", pause_ms}}}};
}

}  // namespace cvn::agent
