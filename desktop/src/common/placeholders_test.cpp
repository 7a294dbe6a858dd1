#include "common/placeholders.hpp"

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

TEST(Placeholders, FillsKnownNamesAndKeepsTheRest) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs pairs;
    const char* want;
  };
  const Case cases[] = {
      {"{from} is calling", {{"from", "Front desk"}}, "Front desk is calling"},
      {"{n} s", {}, "{n} s"},
      {"open {", {{"", "x"}}, "open {"},
      {"{a{b}", {{"a{b", "V"}}, "V"},
      {"{x}{x}", {{"x", "1"}, {"x", "2"}}, "11"},
      {"{ x}", {{"x", "1"}}, "{ x}"},
      {"{v}", {{"v", "{v}"}}, "{v}"},
      {"a}b{c", {{"c", "!"}}, "a}b{c"},
      {"{}", {{"", "empty"}}, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.want);
  }
}

}  // namespace
}  // namespace cvn::common
