#include "context/label_pattern.hpp"

#include <fnmatch.h>

#include <fmt/format.h>

namespace cvn::context {

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  if (text.empty()) return fail("empty label pattern");
  if (text.find('\0') != std::string_view::npos) return fail("label pattern holds a NUL character");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') continue;
    // A set is "[" then an optional "!", then at least one member, then "]";
    // a "]" right after the opening is a member.
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '!') ++j;
    if (j < text.size() && text[j] == ']') ++j;
    j = text.find(']', j);
    if (j == std::string_view::npos)
      return fail(fmt::format("unterminated character set in label pattern \"{}\"", text));
    i = j;
  }
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;
  return ::fnmatch(text_.c_str(), std::string(label).c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace cvn::context
