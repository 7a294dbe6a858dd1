#pragma once
// One line per event to standard error: "[tag] text". Never log a secret.
#include <string_view>
#include <fmt/format.h>

namespace cvn::log {

void line(std::string_view tag, std::string_view text);

template <class... Args>
void write(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  line(tag, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace cvn::log
