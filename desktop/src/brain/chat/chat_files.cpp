#include "brain/chat/chat_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <boost/json/object.hpp>

#include "brain/chat/conversations_text.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::string_view string_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// A whole number at least `min`, whatever JSON number form carries it.
std::optional<std::int64_t> whole_number(const bj::value* v, std::int64_t min) {
  if (!v) return std::nullopt;
  if (v->is_int64()) {
    if (v->get_int64() >= min) return v->get_int64();
  } else if (v->is_uint64()) {
    if (v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v->get_uint64());
  } else if (v->is_double()) {
    const double d = v->get_double();
    if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(min) && d < 9.2e18)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool is_true(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

bj::array admit_chat_files(const bj::array& files) {
  bj::array kept;
  std::size_t budget = kChatFilesChars;
  for (const auto& entry : files) {
    if (kept.size() >= kChatFilesPerMessage || budget == 0) break;
    const auto* o = entry.if_object();
    if (!o) continue;
    const auto kind = string_member(*o, "kind");
    if (kind != "text" && kind != "pdf") continue;
    const auto* text_value = o->if_contains("text");
    if (!text_value || !text_value->is_string()) continue;
    const std::string_view text = text_value->get_string();
    if (trim_chars(decode_utf8(text)).empty()) continue;

    const std::size_t limit = std::min(kChatFileChars, budget);
    const std::size_t length = count_chars(text);
    const bool cut = length > limit;
    std::string keep = cut ? common::take_chars(text, limit) : std::string(text);

    bj::object file;
    file["name"] = clean_attached_file_name(string_member(*o, "name"));
    file["kind"] = kind;
    file["text"] = keep;
    if (const auto pages = whole_number(o->if_contains("pages"), 1)) file["pages"] = *pages;
    if (cut || is_true(*o, "truncated")) file["truncated"] = true;
    budget -= std::min(budget, cut ? limit : length);
    kept.emplace_back(std::move(file));
  }
  return kept;
}

std::string clean_attached_file_name(std::string_view name) {
  std::u32string kept;
  for (char32_t c : decode_utf8(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'<' || c == U'>') continue;
    kept.push_back(c);
    if (kept.size() == kChatFileNameChars) break;
  }
  const auto trimmed = trim_chars(kept);
  return trimmed.empty() ? std::string("file") : encode_utf8(trimmed);
}

std::string render_attached_file(const bj::value& file) {
  const auto* o = file.if_object();
  const bj::object empty;
  const bj::object& f = o ? *o : empty;

  std::string out = "<attached_file name=\"" + clean_attached_file_name(string_member(f, "name")) + "\"";
  if (const auto pages = whole_number(f.if_contains("pages"), 0)) out += " pages=\"" + std::to_string(*pages) + "\"";
  out += ">\n";
  if (is_true(f, "omitted")) {
    out += kFileOmittedBody;
  } else {
    out += replace_all(std::string(string_member(f, "text")), "</attached_file", "</attached-file");
    if (is_true(f, "truncated")) {
      out += "\n";
      out += kFileGoesOnNote;
    }
  }
  out += "\n</attached_file>";
  return out;
}

bj::value inline_chat_files(const bj::value& message) {
  const auto* m = message.if_object();
  if (!m || string_member(*m, "role") != "user") return message;
  const auto* files = m->if_contains("files");
  if (!files || !files->is_array()) return message;

  std::string text;
  const auto add = [&](std::string_view piece) {
    if (!text.empty()) text += "\n\n";
    text += piece;
  };
  for (const auto& f : files->get_array()) add(render_attached_file(f));
  if (const auto own = string_member(*m, "text"); !own.empty()) add(own);

  bj::object out = *m;
  out["text"] = text;
  cvn::json::stable_erase(out, "files");
  return out;
}

bj::value reduce_chat_files_for_page(const bj::value& message) {
  const auto* m = message.if_object();
  const auto* files = m ? m->if_contains("files") : nullptr;
  if (!files || !files->is_array()) return message;
  bj::array reduced;
  for (const auto& f : files->get_array()) {
    const auto* o = f.if_object();
    const auto* text = o ? o->if_contains("text") : nullptr;
    if (!text || !text->is_string()) {
      reduced.push_back(f);
      continue;
    }
    bj::object copy = *o;
    const auto chars = count_chars(text->get_string());
    cvn::json::stable_erase(copy, "text");
    copy["chars"] = chars;
    reduced.emplace_back(std::move(copy));
  }
  bj::object out = *m;
  out["files"] = std::move(reduced);
  return out;
}

}  // namespace cvn::chat
