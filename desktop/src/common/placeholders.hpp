#pragma once
// Filling {name} placeholders of the program's fixed texts.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvn::common {

// Each {name} with a pair of exactly that name (the first one) becomes its
// value; unknown names and an unclosed "{" stay as written. Values are not
// scanned again.
std::string fill_placeholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace cvn::common
