#include "brain/chat/remote_mirror.hpp"

#include <vector>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "store/store_updates.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

const bj::value* field(const bj::object& o, std::string_view key) { return o.if_contains(key); }

const bj::string* string_field(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

bool blank(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep).empty(); }

// At most 300 characters: 299 and "…" when longer.
std::string cut_detail(std::string_view text) {
  const std::string head = common::take_chars(text, 300);
  if (head.size() == text.size()) return head;
  return common::take_chars(text, 299) + "…";
}

}  // namespace

std::optional<TurnStep> remote_turn_step_from_ui_message(const bj::value& message) {
  const auto* o = message.if_object();
  if (!o) return std::nullopt;
  const auto* type = string_field(*o, "type");
  if (!type) return std::nullopt;
  if (*type == "confirm") {
    std::string label = "an action";
    if (const auto* action = field(*o, "action"); action && action->is_object()) {
      if (const auto* l = string_field(action->get_object(), "label"))
        label = *l;
      else if (const auto* n = string_field(action->get_object(), "name"))
        label = *n;
    }
    return TurnStep{"approval", cut_detail("Waiting for you to approve " + label + " on the computer")};
  }
  if (*type == "tool") {
    const auto* name = string_field(*o, "name");
    if (!name || name->empty()) return std::nullopt;
    std::string detail;
    if (const auto* label = string_field(*o, "label"); label && !blank(*label)) {
      detail = *label;
    } else if (const auto* args = field(*o, "args");
               args && !args->is_null() && !(args->is_object() && args->get_object().empty())) {
      detail = json::dump(*args);
    }
    return TurnStep{std::string(*name), cut_detail(detail)};
  }
  return std::nullopt;
}

bj::object final_remote_turn_event(const RemoteTurn& turn, bool stopped) {
  if (turn.failure && !blank(*turn.failure))
    return {{"type", "error"},
            {"id", turn.request_id},
            {"code", "turn_failed"},
            {"message", std::string(common::trim_unicode(*turn.failure, common::InvalidBytes::keep))}};
  if (!blank(turn.answer)) return {{"type", "turn_done"}, {"id", turn.request_id}, {"text", turn.answer}, {"served_by", ""}};
  if (stopped)
    return {{"type", "error"},
            {"id", turn.request_id},
            {"code", "stopped"},
            {"message", "Stopped on the computer before it answered."}};
  return {{"type", "error"},
          {"id", turn.request_id},
          {"code", "empty"},
          {"message", "The model finished without writing an answer. Send the message again, or pick another model."}};
}

void mirror_remote_turn(brain::Brain& brain, const bj::value& message, const std::optional<std::string>& conversation,
                        bool stopped) {
  const auto* o = message.if_object();
  if (!o) return;
  const auto* type_ptr = string_field(*o, "type");
  const std::string_view type = type_ptr ? std::string_view(*type_ptr) : std::string_view();
  auto& link = brain.state<RemoteLinkState>();
  std::vector<bj::object> out;
  std::optional<std::pair<std::string, bj::object>> site_chat;
  std::optional<rt::QueueSender<std::string>> sender;
  {
    std::lock_guard lock(link.mutex);
    if (!link.turn) return;
    auto& turn = *link.turn;
    bool belongs;
    if (const auto* conv = string_field(*o, "conv")) {
      belongs = *conv == turn.conversation;
    } else {
      belongs = (turn.run_id && agent::current_run_id() == turn.run_id) ||
                (conversation && !turn.conversation.empty() && *conversation == turn.conversation);
    }
    if (!belongs) return;
    const auto* value = field(*o, "value");
    if (type == "error") {
      std::string failure;
      for (auto key : {"error", "text", "message"})
        if (const auto* s = string_field(*o, key)) {
          failure = *s;
          break;
        }
      if (!blank(failure)) turn.failure = std::string(common::trim_unicode(failure, common::InvalidBytes::keep));
    } else if (type == "assistant" || type == "assistant_done") {
      if (const auto* text = string_field(*o, "text"); text && !blank(*text)) {
        turn.answer = *text;
        turn.failure.reset();
      }
    } else if ((type == "running" && value && value->is_bool() && !value->get_bool()) || type == "turn_done") {
      auto closing = final_remote_turn_event(turn, stopped);
      if (closing["type"] == "error" && turn.site_chat_id)
        site_chat.emplace(*turn.site_chat_id, bj::object{{"conv", turn.conversation}, {"seen", turn.seen}});
      out.push_back(std::move(closing));
      link.turn.reset();
    } else if (auto step = remote_turn_step_from_ui_message(message)) {
      ++turn.step;
      out.push_back({{"type", "turn_step"},
                     {"id", turn.request_id},
                     {"seq", turn.step},
                     {"step", bj::object{{"tool", step->tool}, {"detail", step->detail}}}});
    }
    if (link.outgoing) sender = link.outgoing;
  }
  if (site_chat) {
    store::set_site_chat(brain.store(), site_chat->first, site_chat->second.at("conv"), site_chat->second.at("seen"));
  }
  if (sender && !sender->is_closed())
    for (const auto& m : out) sender->push(json::dump(m));
}

}  // namespace cvn::chat
