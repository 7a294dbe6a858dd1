#include "rt/spawn.hpp"

#include "common/log.hpp"

namespace cvn::rt::detail {

void log_escaped(const std::string& name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log::write("rt", "{} failed: {}", name, x.what());
  } catch (...) {
    log::write("rt", "{} failed with an unknown exception", name);
  }
}

}  // namespace cvn::rt::detail
