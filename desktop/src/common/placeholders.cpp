#include "common/placeholders.hpp"

namespace cvn::common {

std::string fill_placeholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto open = text.find('{', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const std::pair<std::string, std::string>* found = nullptr;
    for (const auto& p : pairs)
      if (p.first == name) {
        found = &p;
        break;
      }
    if (found)
      out.append(found->second);
    else
      out.append(text.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

}  // namespace cvn::common
