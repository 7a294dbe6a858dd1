#pragma once
// Runs a coroutine on a runtime from a plain test body and waits for its result.
#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "rt/runtime.hpp"

namespace cvn::test {

template <class T>
T run_sync(rt::Runtime& rt, boost::asio::awaitable<T> op,
           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto f = boost::asio::co_spawn(rt.executor(), std::move(op), boost::asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("the coroutine did not finish in time");
  }
  return f.get();
}

}  // namespace cvn::test
