#include "common/log.hpp"

#include <cstdio>
#include <string>

namespace cvn::log {

void line(std::string_view tag, std::string_view text) {
  std::string out;
  out.reserve(tag.size() + text.size() + 4);
  out += '[';
  out += tag;
  out += "] ";
  out += text;
  out += '\n';
  // One fwrite per line keeps lines from different threads whole.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace cvn::log
