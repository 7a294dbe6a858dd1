#pragma once
// Glob patterns over window and web view labels: the whole label must match,
// letters case-sensitively; '*' any run, '?' one character, '[...]' one
// character of a set. There is no escape character.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::context {

class LabelPattern {
 public:
  // Refuses an empty pattern and an unterminated character set.
  static Result<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace cvn::context
