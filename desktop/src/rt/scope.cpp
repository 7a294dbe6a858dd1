#include "rt/scope.hpp"

namespace cvn::rt {

namespace {
// Points at the scope held by the function being executed; valid while it runs.
thread_local const std::shared_ptr<const TaskScope>* tl_scope = nullptr;

const std::shared_ptr<const TaskScope>& empty_scope() {
  static const auto empty = std::make_shared<const TaskScope>();
  return empty;
}
}  // namespace

std::shared_ptr<const TaskScope> current_scope() {
  if (tl_scope && *tl_scope) return *tl_scope;
  return empty_scope();
}

namespace detail {
ScopeGuard::ScopeGuard(const std::shared_ptr<const TaskScope>* scope) : previous_(tl_scope) {
  tl_scope = scope;
}
ScopeGuard::~ScopeGuard() { tl_scope = previous_; }
}  // namespace detail

ScopedExecutor with_scope(const boost::asio::any_io_executor& ex, std::shared_ptr<const TaskScope> scope) {
  if (const auto* scoped = ex.target<ScopedExecutor>()) {
    return ScopedExecutor(scoped->inner(), std::move(scope));
  }
  return ScopedExecutor(ex, std::move(scope));
}

}  // namespace cvn::rt
