// Where the modules meet the brain: one line per module hook, in the order
// of BrainHooks. A module that is not built has no line, and the start-up,
// the store reactions and the refresh loop skip its steps.
#include <exception>

#include "brain/hooks.hpp"
#include "common/log.hpp"

namespace cvn::brain {

BrainHooks module_brain_hooks() {
  BrainHooks h;
  return h;
}

void log_hook_failure(std::string_view step, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::write("brain", "{} failed: {}", step, e.what());
  } catch (...) {
    log::write("brain", "{} failed", step);
  }
}

}  // namespace cvn::brain
