#pragma once
// `co_await run_blocking(fn)`: runs fn on the runtime's blocking pool and
// resumes the caller on its own executor with fn's result (or exception).
// The caller's task scope is current while fn runs. Blocking work cannot be
// interrupted: a race that gives up on it still waits for fn to return.
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/runtime.hpp"
#include "rt/scope.hpp"

namespace cvn::rt {

template <class F>
auto run_blocking(Runtime& rt, F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto scope = current_scope();
  auto body = [scope, fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> {
    detail::ScopeGuard guard(&scope);
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  };
  co_return co_await boost::asio::co_spawn(rt.blocking_executor(), std::move(body), boost::asio::use_awaitable);
}

// Uses the runtime of the calling task's executor (the primary runtime when
// the executor is not one of a runtime's).
template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  auto ex = co_await boost::asio::this_coro::executor;
  Runtime* rt = Runtime::of(ex);
  if (!rt) rt = Runtime::primary();
  if (!rt) throw std::logic_error("run_blocking needs a running runtime");
  co_return co_await run_blocking(*rt, std::move(fn));
}

}  // namespace cvn::rt
