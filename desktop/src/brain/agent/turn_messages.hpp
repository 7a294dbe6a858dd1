#pragma once
// The page messages a turn posts and the conversation records it writes,
// one builder each, members in the order the page and the stored
// conversations read them. The turn posts and stores only through these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/providers/model_target.hpp"

namespace cvn::agent {

// ---- page messages
boost::json::object running_message();
// `ref`: the target's route string.
boost::json::object model_route_message(const providers::ModelTarget& target, std::string_view task,
                                        std::string_view conv, std::string_view router);
// `budgetEuro` null when the budget is not finite.
boost::json::object budget_message(double spent_euro, double budget_euro, bool metered, std::string_view conv);
boost::json::object plan_cleared_message();
boost::json::object history_message(boost::json::array messages);
boost::json::object assistant_delta_message(std::string_view text);
boost::json::object thinking_delta_message(std::string_view text);
boost::json::object assistant_delta_cancel_message();
boost::json::object thinking_done_message();
boost::json::object model_switch_message(std::string_view from, std::string_view to, std::string_view reason,
                                         std::string_view detail, std::string_view text, std::string_view conv);
boost::json::object assistant_done_message(std::string_view text, std::string_view agent);
boost::json::object assistant_message(std::string_view text, std::string_view agent);
boost::json::object check_message();
boost::json::object done_message();
boost::json::object turn_done_message(std::string_view conv);
// The refusal of the conversation binding: an info with `level` "notice" and `conv`.
boost::json::object binding_refusal_message(std::string_view text, std::string_view conv);

// The notice after retrieval found notes: "🧠 Recalled {} saved note{}."
std::string recalled_notes_notice(std::size_t hits);

// ---- conversation records
boost::json::object user_record(std::string_view text, const boost::json::array& images,
                                const boost::json::array& files, bool command);
boost::json::object check_record(std::string_view note);

struct ModelSwitch {
  std::string from;
  std::string to;
  std::string reason;
};
struct AnswerTiming {
  std::uint64_t model_ms = 0;
  std::optional<std::uint64_t> first_ms;  // none: nothing streamed
  std::uint32_t models = 1;
};
struct AnswerExtras {
  std::optional<std::string> agent;        // the agent's label
  std::optional<std::string> route_class;  // with auto-switch
  std::optional<ModelSwitch> switched;     // with auto-switch, when the call switched
  std::vector<std::string> tool_notes;     // with auto-switch
  AnswerTiming timing;
};
// The provider layer's assistant message with the turn's members appended.
boost::json::object answer_record(boost::json::object assistant, const AnswerExtras& extras);
// `results`: {id, name, content, image?} each.
boost::json::object tool_results_record(boost::json::array results, const std::vector<std::uint64_t>& tool_ms,
                                        std::uint64_t pause_ms);

}  // namespace cvn::agent
