#include "brain/browser/dialog_words.hpp"

#include <array>

#include "common/text.hpp"

namespace cvn::browser {

namespace bj = boost::json;

namespace {

constexpr std::size_t kDialogTextChars = 300;

std::string text_of(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool true_at(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

std::string upper_first(std::string_view phrase) {
  std::string out(phrase);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The actions whose tool takes a `dialog` argument, so repeating them can answer.
bool can_be_repeated_with_answer(std::string_view by) {
  constexpr std::array<std::string_view, 5> kAnswering = {"click", "fill", "select_option", "press_key", "click_at"};
  for (auto a : kAnswering)
    if (a == by) return true;
  return false;
}

}  // namespace

DialogKindWords dialog_kind_words(std::string_view type) {
  if (type == "alert") return {"an alert", "said"};
  if (type == "confirm") return {"a confirm dialog", "asked"};
  if (type == "prompt") return {"a prompt dialog", "asked"};
  if (type == "beforeunload") return {"a dialog asking to leave the page", "asked"};
  return {"a dialog", "said"};
}

std::string clean_dialog_text(std::string_view text) {
  std::string out = common::collapse_whitespace(text);
  if (common::decode_utf8(out).size() > kDialogTextChars) out = common::take_chars(out, kDialogTextChars) + "…";
  return out;
}

std::string dialog_sentence(const bj::object& note) {
  const std::string type = text_of(note, "type");
  const DialogKindWords words = dialog_kind_words(type);
  std::string by = text_of(note, "by");
  if (by == "set_file") by = "upload_image";
  const bool asked = true_at(note, "asked");
  const std::string subject = true_at(note, "after") && !by.empty()
                                  ? "After your last " + by + ", " + std::string(words.phrase)
                                  : upper_first(words.phrase);
  const bool leave = type == "beforeunload";
  const std::string message = clean_dialog_text(text_of(note, "message"));
  std::string message_part;
  std::string joiner;
  if (!leave) {
    if (!message.empty()) {
      message_part = " " + std::string(words.verb) + " \"" + message + "\"";
      joiner = " and";
    } else {
      message_part = " with no text";
    }
  }
  std::string default_part;
  if (type == "prompt") {
    const std::string def = clean_dialog_text(text_of(note, "defaultText"));
    if (!def.empty()) default_part = " (default text \"" + def + "\")";
  }
  if (type == "alert") return subject + message_part + joiner + " was closed with OK.";
  if (true_at(note, "accepted")) {
    if (leave) return subject + " was answered OK" + (asked ? ", as you asked" : "") + ", so the page was left.";
    std::string with;
    if (type == "prompt") {
      if (const bj::value* t = note.if_contains("text"); t && t->is_string())
        with = " with \"" + clean_dialog_text(t->get_string()) + "\"";
    }
    return subject + message_part + default_part + joiner + " was answered OK" + with +
           (asked ? ", as you asked" : "") + ".";
  }
  const std::string reason = asked ? ", as you asked" : " (the default)";
  std::string hint;
  if (!asked && can_be_repeated_with_answer(by)) {
    hint = type == "prompt" ? " To answer it, repeat the " + by + " with dialog: \"accept\" and your answer in dialog_text."
                            : " To answer OK, repeat the " + by + " with dialog: \"accept\".";
  }
  if (leave) return subject + " was answered Cancel" + reason + ", so the page stayed." + hint;
  return subject + message_part + default_part + joiner + " was answered Cancel" + reason + "." + hint;
}

std::optional<std::string> dialogs_text(const bj::value& reply) {
  const bj::object* o = reply.if_object();
  if (!o) return std::nullopt;
  const bj::value* d = o->if_contains("dialogs");
  if (!d || !d->is_array() || d->get_array().empty()) return std::nullopt;
  std::string out;
  for (const bj::value& note : d->get_array()) {
    if (!out.empty()) out += "\n";
    out += dialog_sentence(note.is_object() ? note.get_object() : bj::object());
  }
  return out;
}

std::string open_dialog_error(const bj::value& params) {
  const bj::object empty;
  const bj::object& p = params.is_object() ? params.get_object() : empty;
  const std::string type = text_of(p, "type");
  const DialogKindWords words = dialog_kind_words(type);
  const std::string message = clean_dialog_text(text_of(p, "message"));
  std::string detail;
  if (!message.empty() && type != "beforeunload")
    detail = ", " + std::string(words.verb == "asked" ? "asking" : "saying") + " \"" + message + "\"";
  return upper_first(words.phrase) + " is open on the page" + detail +
         ". It opened while the page was only being looked at, not acted on, so it is left for the person to answer, "
         "and the page can't be read or used until it is closed. Ask the person to answer it with "
         "ask_person_to_take_over, or navigate away, which closes it (anything unsaved on the page is lost).";
}

}  // namespace cvn::browser
