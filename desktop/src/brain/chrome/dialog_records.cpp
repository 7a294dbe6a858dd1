#include "brain/chrome/dialog_records.hpp"

#include <array>
#include <string_view>

#include "common/text.hpp"

namespace cvn::chrome {

namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 8> kLookActions = {"read_page",      "observe",     "settle",
                                                          "waitFor",        "find_text",   "read_selection",
                                                          "page_metrics",   "element_boxes"};
constexpr std::size_t kNoteTextChars = 300;
constexpr std::size_t kNoteByChars = 40;
constexpr std::size_t kWatcherNotes = 20;

std::string string_or_empty(const bj::value* v) {
  if (v && v->is_string()) return std::string(v->get_string());
  return {};
}

bool is_true(const bj::value* v) { return v && v->is_bool() && v->get_bool(); }

}  // namespace

std::optional<DialogArm> dialog_arm_for(const bj::object& message) {
  const std::string action = string_or_empty(message.if_contains("action"));
  for (auto look : kLookActions)
    if (action == look) return std::nullopt;
  const std::string dialog = string_or_empty(message.if_contains("dialog"));
  DialogArm arm;
  arm.by = action;
  arm.accept = dialog == "accept";
  arm.asked = dialog == "accept" || dialog == "dismiss";
  if (const auto* t = message.if_contains("dialogText"); t && t->is_string()) arm.text = std::string(t->get_string());
  return arm;
}

DialogAnswer answer_dialog_event(const bj::value& params, const DialogArm& arm) {
  const bj::object* p = params.if_object();
  const auto field = [&](std::string_view key) { return p ? p->if_contains(key) : nullptr; };
  const std::string type = string_or_empty(field("type"));
  const bool accept = type == "alert" ? true : arm.accept;
  DialogAnswer out;
  out.handle_params["accept"] = accept;
  out.note["type"] = type;
  out.note["message"] = string_or_empty(field("message"));
  out.note["accepted"] = accept;
  out.note["by"] = arm.by;
  if (arm.asked) out.note["asked"] = true;
  if (type == "prompt") {
    const std::string default_prompt = string_or_empty(field("defaultPrompt"));
    if (!default_prompt.empty()) out.note["defaultText"] = default_prompt;
    if (accept) {
      const std::string answer = arm.text ? *arm.text : default_prompt;
      out.handle_params["promptText"] = answer;
      out.note["text"] = answer;
    }
  }
  return out;
}

std::optional<DialogNote> sanitize_dialog_note(const bj::value& value) {
  const bj::object* o = value.if_object();
  if (!o) return std::nullopt;
  const std::string type = string_or_empty(o->if_contains("type"));
  if (type != "alert" && type != "confirm" && type != "prompt") return std::nullopt;
  DialogNote note;
  note["type"] = type;
  note["message"] = common::take_chars(string_or_empty(o->if_contains("message")), kNoteTextChars);
  note["accepted"] = is_true(o->if_contains("accepted"));
  note["by"] = common::take_chars(string_or_empty(o->if_contains("by")), kNoteByChars);
  if (is_true(o->if_contains("asked"))) note["asked"] = true;
  if (is_true(o->if_contains("after"))) note["after"] = true;
  for (std::string_view key : {"defaultText", "text"}) {
    const bj::value* v = o->if_contains(key);
    if (v && v->is_string()) note[key] = common::take_chars(std::string(v->get_string()), kNoteTextChars);
  }
  return note;
}

std::vector<DialogNote> take_watcher_notes(const bj::value& value) {
  std::vector<DialogNote> out;
  const bj::array* a = value.if_array();
  if (!a) return out;
  for (std::size_t i = 0; i < a->size() && i < kWatcherNotes; ++i)
    if (auto note = sanitize_dialog_note((*a)[i])) out.push_back(std::move(*note));
  return out;
}

}  // namespace cvn::chrome
