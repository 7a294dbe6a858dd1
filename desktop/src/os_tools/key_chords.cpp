#include "os_tools/key_chords.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace cvn::os_tools {
namespace {

constexpr std::pair<std::string_view, char32_t> kPunctuation[] = {
    {"AT", U'@'},       {"DOT", U'.'},          {"PERIOD", U'.'},      {"PLUS", U'+'},        {"DASH", U'-'},
    {"MINUS", U'-'},    {"HYPHEN", U'-'},       {"STAR", U'*'},        {"ASTERISK", U'*'},    {"HASH", U'#'},
    {"EQUAL", U'='},    {"EQUALS", U'='},       {"COMMA", U','},       {"SLASH", U'/'},       {"BACKSLASH", U'\\'},
    {"SEMICOLON", U';'}, {"QUOTE", U'\''},      {"APOSTROPHE", U'\''}, {"GRAVE", U'`'},       {"BACKTICK", U'`'},
    {"BACKQUOTE", U'`'}, {"TILDE", U'~'},       {"LBRACKET", U'['},    {"BRACKETLEFT", U'['}, {"RBRACKET", U']'},
    {"BRACKETRIGHT", U']'},
};

// Sets the flag of a modifier word; false for a word that is not one.
bool set_modifier(const std::string& word, KeyStep& step) {
  const std::string w = common::lower_unicode(word, common::InvalidBytes::keep);
  if (w == "ctrl" || w == "control") return step.ctrl = true;
  if (w == "shift") return step.shift = true;
  if (w == "alt" || w == "option") return step.alt = true;
  if (w == "win" || w == "windows" || w == "meta" || w == "super" || w == "cmd") return step.win = true;
  return false;
}

std::vector<std::string> split_at_plus(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    parts.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

}  // namespace

std::optional<char32_t> punctuation_key_char(std::string_view name) {
  const std::string norm = normalize_key_name(name);
  for (const auto& [n, c] : kPunctuation)
    if (n == norm) return c;
  return std::nullopt;
}

Result<KeySequence> parse_key_chord(std::string_view text) {
  auto hand_over = [&] { return parse_key_sequence(text); };
  const std::string trimmed = common::trim_unicode(text, common::InvalidBytes::keep);
  const std::u32string chars = common::decode_utf8(trimmed);
  if (std::any_of(chars.begin(), chars.end(), common::is_unicode_whitespace)) return hand_over();

  std::vector<std::string> parts = split_at_plus(trimmed);
  std::string key;
  std::vector<std::string> words;
  if (parts.size() >= 3 && parts[parts.size() - 1].empty() && parts[parts.size() - 2].empty()) {
    key = "+";
    words.assign(parts.begin(), parts.end() - 2);
  } else {
    key = parts.back();
    words.assign(parts.begin(), parts.end() - 1);
    if (key.empty()) return hand_over();
  }
  KeyStep step;
  for (const auto& w : words)
    if (w.empty() || !set_modifier(w, step)) return hand_over();

  const std::u32string key_chars = common::decode_utf8(key);
  if (key_chars.size() > 1) {
    if (auto name = canonical_key_name(key)) {
      step.name = *name;
    } else if (auto c = punctuation_key_char(key)) {
      step.character = *c;
    } else if (!words.empty()) {
      return fail("\"" + key +
                  "\" is not a key this can press — use a letter, a digit, or a name like enter, tab, escape, f5, "
                  "pageup, delete, plus, minus");
    } else {
      return hand_over();
    }
  } else {
    if (words.empty()) return hand_over();
    step.character = key_chars[0];
  }
  step.count = 1;
  return KeySequence{step};
}

}  // namespace cvn::os_tools
