#include "common/not_built.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/log.hpp"

namespace cvn::common {

std::string not_built_sentence(std::string_view what) {
  return fmt::format("{} is not available in this build.", what);
}

void note_not_built(std::string_view what) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  {
    std::lock_guard lock(mutex);
    if (!said.emplace(what).second) return;
  }
  log::line("build", not_built_sentence(what));
}

}  // namespace cvn::common
