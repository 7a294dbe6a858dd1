#include "brain/providers/messages.hpp"

#include <boost/json/object.hpp>

#include "brain/settings/loose_values.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

// The member as a string, or nullptr when absent or of another type.
const bj::string* string_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

std::string string_or_empty(const bj::object& o, std::string_view key) {
  const auto* s = string_member(o, key);
  return s ? std::string(*s) : std::string();
}

bool has_role(const bj::object& o, std::string_view role) {
  const auto* r = string_member(o, "role");
  return r && *r == role;
}

bool non_empty_array(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() && !v->get_array().empty();
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the tool name at `at` (ASCII letters, digits, '_').
std::size_t name_length(std::string_view s, std::size_t at) {
  std::size_t n = 0;
  while (at + n < s.size() && is_name_char(s[at + n])) ++n;
  return n;
}

bool is_trace_line(std::string_view line) {
  constexpr std::string_view called = "[called ";
  constexpr std::string_view result_of = "[result of ";
  if (line.starts_with(called)) {
    const std::size_t n = name_length(line, called.size());
    const std::size_t paren = called.size() + n;
    if (n == 0 || paren >= line.size() || line[paren] != '(') return false;
    return line.size() >= paren + 3 && line.ends_with(")]");
  }
  if (line.starts_with(result_of)) {
    const std::size_t n = name_length(line, result_of.size());
    const std::size_t close = result_of.size() + n;
    return n > 0 && close < line.size() && line[close] == ']';
  }
  return false;
}

std::string compact_or_null(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? json::dump(*v) : std::string("null");
}

}  // namespace

// ---- ToolCall

bj::value ToolCall::to_json() const {
  bj::object o;
  o["id"] = id;
  o["name"] = name;
  o["args"] = args;
  if (thought_signature) o["thoughtSignature"] = *thought_signature;
  return o;
}

ToolCall ToolCall::from_json(const bj::value& v) {
  ToolCall c;
  const auto* o = v.if_object();
  if (!o) return c;
  c.id = string_or_empty(*o, "id");
  c.name = string_or_empty(*o, "name");
  if (const auto* a = o->if_contains("args")) c.args = *a;
  if (const auto* s = string_member(*o, "thoughtSignature")) c.thought_signature = std::string(*s);
  return c;
}

// ---- small texts

std::string collapse_text(std::string_view text, std::size_t limit) {
  std::string collapsed = common::collapse_whitespace(text);
  if (types::char_count(collapsed) <= limit) return collapsed;
  std::string out = common::take_chars(collapsed, limit);
  out += "\u2026";
  return out;
}

bool is_tool_trace_only(std::string_view text) {
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string piece = common::trim_unicode(text.substr(start, end - start), common::InvalidBytes::replace);
    if (!piece.empty()) {
      if (!is_trace_line(piece)) return false;
      any = true;
    }
    start = end + 1;
  }
  return any;
}

std::string tool_result_line(const bj::value& result) {
  std::string name = "tool";
  std::string content = "null";
  if (const auto* o = result.if_object()) {
    if (const auto* s = string_member(*o, "name")) name = std::string(*s);
    if (const auto* s = string_member(*o, "content"))
      content = std::string(*s);
    else
      content = compact_or_null(*o, "content");
  }
  return name + " returned: " + collapse_text(content, 600);
}

// ---- one message

bj::value clear_trace_only_text(const bj::value& message) {
  bj::value copy = message;
  auto* o = copy.if_object();
  if (!o || !has_role(*o, "assistant") || non_empty_array(*o, "toolCalls")) return copy;
  const auto* text = string_member(*o, "text");
  if (text && is_tool_trace_only(*text)) (*o)["text"] = "";
  return copy;
}

bj::value prepare_message_for_target(const bj::value& message, std::string_view provider, std::string_view label) {
  bj::value copy = message;
  auto* o = copy.if_object();
  if (!o || !has_role(*o, "assistant")) return copy;

  if (non_empty_array(*o, "toolNotes")) {
    std::string notes;
    for (const auto& n : o->at("toolNotes").get_array()) {
      if (!n.is_string()) continue;
      if (!notes.empty()) notes += "; ";
      notes += collapse_text(n.get_string(), 300);
    }
    std::string text = common::trim_unicode(string_or_empty(*o, "text"), common::InvalidBytes::replace);
    text += "\n\n(Actions the previous assistant ran: " + notes + ")";
    (*o)["text"] = common::trim_unicode(text, common::InvalidBytes::replace);
  }

  const auto* served = string_member(*o, "servedBy");
  const std::string served_by = served ? std::string(*served) : std::string();
  if (provider == "gemini" && !served_by.empty() && served_by != label) {
    json::stable_erase(*o, "thoughtSignature");
    if (auto* calls = o->if_contains("toolCalls"); calls && calls->is_array()) {
      for (auto& c : calls->get_array()) {
        if (auto* co = c.if_object()) json::stable_erase(*co, "thoughtSignature");
      }
    }
  }
  if (provider == "claude" && !served_by.empty() && !served_by.starts_with("claude/")) {
    json::stable_erase(*o, "thinking");
  }
  return copy;
}

bj::value flatten_message_for_coding_assistant(const bj::value& message) {
  bj::value copy = message;
  auto* o = copy.if_object();
  if (!o) return copy;
  if (has_role(*o, "tool")) {
    std::string text;
    if (const auto* results = o->if_contains("results"); results && results->is_array()) {
      for (const auto& r : results->get_array()) {
        if (!text.empty()) text += "\n";
        text += tool_result_line(r);
      }
    }
    (*o)["text"] = text;
  } else if (has_role(*o, "assistant") && non_empty_array(*o, "toolCalls")) {
    std::string text = common::trim_unicode(string_or_empty(*o, "text"), common::InvalidBytes::replace);
    for (const auto& c : o->at("toolCalls").get_array()) {
      std::string name = "a tool";
      std::string args = "null";
      if (const auto* co = c.if_object()) {
        if (const auto* s = string_member(*co, "name")) name = std::string(*s);
        args = compact_or_null(*co, "args");
      }
      if (!text.empty()) text += "\n";
      text += "(The previous model used " + name + " with " + collapse_text(args, 300) + ".)";
    }
    (*o)["text"] = text;
  }
  return copy;
}

// ---- lists

bj::array copy_messages_for_call(const bj::array& messages) {
  bj::array out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(clear_trace_only_text(m));
  return out;
}

bj::array prepare_messages_for_target(const bj::array& messages, const ModelTarget& target) {
  const std::string label = target_label(target);
  bj::array out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(prepare_message_for_target(m, target.provider, label));
  return out;
}

bj::array prepare_messages_for_coding_assistant(const bj::array& messages) {
  bj::array out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(flatten_message_for_coding_assistant(m));
  return out;
}

bj::array prepare_provider_messages(const bj::array& messages, const FoldAttachedFiles& fold) {
  bj::array out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    bj::value folded = fold ? fold(m) : m;
    const auto* next = folded.if_object();
    auto* last = out.empty() ? nullptr : out.back().if_object();
    if (next && last && has_role(*next, "user") && has_role(*last, "user")) {
      std::string text;
      for (const auto* part : {string_member(*last, "text"), string_member(*next, "text")}) {
        if (!part || part->empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += *part;
      }
      bj::array images;
      if (const auto* a = last->if_contains("images"); a && a->is_array()) images = a->get_array();
      if (const auto* a = next->if_contains("images"); a && a->is_array()) {
        for (const auto& img : a->get_array()) images.push_back(img);
      }
      (*last)["text"] = text;
      (*last)["images"] = std::move(images);
      continue;
    }
    out.push_back(std::move(folded));
  }
  return out;
}

}  // namespace cvn::providers
