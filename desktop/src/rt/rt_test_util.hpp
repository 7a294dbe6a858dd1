#pragma once
// Test helper: runs a task on a runtime and waits for its result on the
// calling (test) thread.
#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "rt/runtime.hpp"

namespace cvn::rt::test {

template <class Executor, class T>
T run_task(const Executor& ex, boost::asio::awaitable<T> task,
           std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto fut = boost::asio::co_spawn(ex, std::move(task), boost::asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return fut.get();
}

template <class T>
T run_task(Runtime& rt, boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(10)) {
  return run_task(rt.executor(), std::move(task), limit);
}

}  // namespace cvn::rt::test
