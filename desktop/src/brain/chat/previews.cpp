#include "brain/chat/previews.hpp"

#include <vector>

#include <boost/json/object.hpp>

#include "brain/chat/conversations.hpp"
#include "brain/chat/conversations_text.hpp"
#include "common/json.hpp"
#include "cvn-types/words.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

using Chars = std::u32string;
using View = std::u32string_view;

bool is_space(char32_t c) { return common::is_unicode_whitespace(c); }

bool starts_with(View line, View prefix) { return line.substr(0, prefix.size()) == prefix; }

View drop_leading(View line, bool also_quote) {
  while (!line.empty() && (is_space(line.front()) || (also_quote && line.front() == U'>'))) line.remove_prefix(1);
  return line;
}

// Rules, heading underlines and table separator rows.
bool is_rule_line(View line) {
  std::size_t marks = 0;
  for (char32_t c : line) {
    if (c == U'*' || c == U'-' || c == U':' || c == U'=' || c == U'_' || c == U'|') {
      ++marks;
    } else if (!is_space(c)) {
      return false;
    }
  }
  return marks >= 3;
}

// One line's block marks removed; nothing when the line is dropped.
std::optional<View> clean_line(View line) {
  line = drop_leading(line, false);
  if (starts_with(line, U"```") || starts_with(line, U"~~~")) return std::nullopt;
  if (is_rule_line(line)) return std::nullopt;
  line = drop_leading(line, true);
  if (!line.empty() && line.front() == U'#') {
    std::size_t run = 0;
    while (run < line.size() && line[run] == U'#') ++run;
    if (run == line.size() || is_space(line[run])) line.remove_prefix(run);
  }
  for (View marker : {View(U"- "), View(U"* "), View(U"+ ")}) {
    if (starts_with(line, marker)) {
      line.remove_prefix(marker.size());
      break;
    }
  }
  if (!line.empty() && line.front() == U'|') {
    while (!line.empty() && (is_space(line.front()) || line.front() == U'|')) line.remove_prefix(1);
    while (!line.empty() && (is_space(line.back()) || line.back() == U'|')) line.remove_suffix(1);
  }
  return line;
}

Chars strip_blocks(View text) {
  Chars out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(U'\n', start);
    View line = text.substr(start, end == View::npos ? View::npos : end - start);
    if (end != View::npos && !line.empty() && line.back() == U'\r') line.remove_suffix(1);
    if (const auto kept = clean_line(line)) {
      out.append(*kept);
      out.push_back(U'\n');
    }
    if (end == View::npos) break;
    start = end + 1;
  }
  return out;
}

// `[words](target)` and `![words](target)` become the words.
Chars strip_links(View text) {
  Chars out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text[i] == U'!' && i + 1 < text.size() && text[i + 1] == U'[' ? i + 1 : i;
    if (text[open] == U'[') {
      const auto line_end = text.find(U'\n', open);
      const auto close = text.find(U']', open);
      if (close != View::npos && close < line_end && close + 1 < text.size() && text[close + 1] == U'(') {
        const auto paren_line_end = text.find(U'\n', close + 1);
        const auto paren = text.find(U')', close + 2);
        if (paren != View::npos && paren < paren_line_end) {
          out.append(text.substr(open + 1, close - open - 1));
          i = paren + 1;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

Chars strip_marks(View text) {
  Chars out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    if (c == U'`') {
      ++i;
      continue;
    }
    if (c != U'*' && c != U'~') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] == c) ++end;
    const std::size_t run = end - i;
    bool keep = c == U'~' && run == 1;
    if (!keep) {
      const bool has_before = i > 0;
      const bool has_after = end < text.size();
      const bool inside_word = has_before && has_after && types::is_alnum(text[i - 1]) && types::is_alnum(text[end]);
      const bool apart = (!has_before || is_space(text[i - 1])) && (!has_after || is_space(text[end]));
      keep = inside_word || apart;
    }
    if (keep) out.append(text.substr(i, run));
    i = end;
  }
  return out;
}

}  // namespace

std::string preview_text(std::string_view markdown) {
  Chars source = decode_utf8(markdown);
  const bool cut = source.size() > kPreviewSourceChars;
  if (cut) source.resize(kPreviewSourceChars);

  const Chars marks_gone = strip_marks(strip_links(strip_blocks(source)));
  const Chars line = decode_utf8(common::collapse_whitespace(encode_utf8(marks_gone)));
  if (line.size() > kPreviewChars || (cut && !line.empty())) {
    View kept = View(line).substr(0, kPreviewChars - 1);
    while (!kept.empty() && is_space(kept.back())) kept.remove_suffix(1);
    return encode_utf8(kept) + "\u2026";
  }
  return encode_utf8(line);
}

std::optional<ChatPreview> select_chat_preview(const bj::array& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto* m = it->if_object();
    if (!m) continue;
    const auto* role = m->if_contains("role");
    const auto* text = m->if_contains("text");
    if (!role || !role->is_string() || !text || !text->is_string()) continue;
    const bool user = role->get_string() == "user";
    if (!user && role->get_string() != "assistant") continue;
    auto preview = preview_text(text->get_string());
    if (!preview.empty()) return ChatPreview{std::move(preview), user};
  }
  return std::nullopt;
}

bool set_conversation_preview(bj::array& conversations, std::string_view id, const std::optional<ChatPreview>& preview) {
  auto* record = find_conversation(conversations, id);
  if (!record) return false;
  if (!preview) {
    const bool had_text = cvn::json::stable_erase(*record, "preview");
    const bool had_flag = cvn::json::stable_erase(*record, "previewFromUser");
    return had_text || had_flag;
  }
  const auto* text = record->if_contains("preview");
  const auto* flag = record->if_contains("previewFromUser");
  const bool same = text && text->is_string() && text->get_string() == preview->text && flag && flag->is_bool() &&
                    flag->get_bool() == preview->from_user;
  (*record)["preview"] = preview->text;
  (*record)["previewFromUser"] = preview->from_user;
  return !same;
}

bool touch_conversation(bj::array& conversations, std::string_view id, std::uint64_t now_ms) {
  auto* record = find_conversation(conversations, id);
  if (!record) return false;
  (*record)["updatedAt"] = static_cast<std::int64_t>(now_ms);
  return true;
}

}  // namespace cvn::chat
