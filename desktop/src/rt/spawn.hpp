#pragma once
// Starts a detached task. What escapes the task is caught and logged as one
// "[rt]" line; it never reaches the runtime's threads.
//
// A task spawned on a ScopedExecutor (or on `co_await this_coro::executor`
// inside a scoped task) inherits that scope; spawn on `rt.executor()` for a
// task with a clean scope.
//
// g++ 12 miscompiles a lambda with init-captures that sits in the same
// full-expression as a co_await (the capture is built in one place and the
// closure moved from another): take the executor into a local first,
//   auto ex = co_await boost::asio::this_coro::executor;
//   rt::spawn(ex, [tx = std::move(tx)]() -> awaitable<void> { ... });
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "rt/runtime.hpp"

namespace cvn::rt {

namespace detail {
void log_escaped(const std::string& name, std::exception_ptr e);

struct EscapeLogger {
  std::string name;
  template <class... Result>
  void operator()(std::exception_ptr e, Result&&...) const {
    if (e) log_escaped(name, e);
  }
};
}  // namespace detail

// `task` is an awaitable, or a callable returning one (the callable is kept
// alive for the task's life, so a lambda's captures are safe).
template <class Executor, class Task>
  requires(!std::is_same_v<std::decay_t<Executor>, Runtime>)
void spawn(const Executor& ex, Task&& task, std::string_view name = "task") {
  boost::asio::co_spawn(ex, std::forward<Task>(task), detail::EscapeLogger{std::string(name)});
}

template <class Task>
void spawn(Runtime& rt, Task&& task, std::string_view name = "task") {
  spawn(rt.executor(), std::forward<Task>(task), name);
}

}  // namespace cvn::rt
