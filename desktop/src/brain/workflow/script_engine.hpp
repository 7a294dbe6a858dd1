#pragma once
// The embedded JavaScript engine (SpiderMonkey) behind templates, code nodes
// and regex conditions. Scripts see the standard built-ins of the language
// only, and each evaluation site gets a fresh global, so nothing survives
// from one to the next. Limits: iterations of any one loop and nested calls
// (counted by instrumenting the source, since the engine counts neither), a
// wall-clock limit per job enforced from a watchdog thread, and a cap on the
// engine's garbage-collected heap.
//
// Scripts run on the engine's own threads, never on the runtime's: a caller
// awaits `run`, which hands a job to a free engine thread and resumes the
// caller on its own executor when the job is done.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"

namespace cvn::workflow {

struct ScriptEngineSettings {
  unsigned threads = 2;
  std::chrono::milliseconds wall_limit{10'000};  // per job
  std::size_t heap_limit_bytes = std::size_t{256} << 20;
  std::uint32_t loop_iteration_limit = 5'000'000;
  std::uint32_t call_depth_limit = 512;
};

// What a script left as its completion value.
struct ScriptCompletion {
  std::optional<std::string> text;  // set when the value is a string
  bool truthy = false;
};

class ScriptThread;

// A script made of our own text around one piece someone wrote. Only the
// piece is instrumented, so the wrapper's functions do not count against the
// nested-call limit. `before` ends with `open` and `after` starts with
// `close`: the piece is parsed between those two on its own, and must mean
// the same there as in the whole script.
struct WrappedScript {
  std::string_view before;
  std::string_view piece;
  std::string_view after;
  std::string_view open;
  std::string_view close;
};

// One fresh global. Used only inside the job that made it.
class ScriptContext {
 public:
  ScriptContext(ScriptContext&&) noexcept;
  ScriptContext& operator=(ScriptContext&&) noexcept;
  ~ScriptContext();

  // Evaluates `source` as a script, then runs the pending promise jobs. The
  // error is the engine's message ("TypeError: …"), or the limit's message.
  Result<ScriptCompletion> evaluate_script_source(std::string_view source);
  Result<ScriptCompletion> evaluate_wrapped(const WrappedScript& script);

  struct Impl;  // engine side, defined with the engine
  explicit ScriptContext(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// An engine thread as a job sees it.
class ScriptThread {
 public:
  virtual ~ScriptThread() = default;
  // A new global with the standard built-in objects and nothing else.
  virtual ScriptContext new_script_context() = 0;
};

class ScriptEngine {
 public:
  explicit ScriptEngine(ScriptEngineSettings settings = {});
  // Finishes the jobs already handed in, then ends the threads.
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // The program's engine, with the default settings, made on first use.
  static ScriptEngine& shared();
  const ScriptEngineSettings& settings() const;

  using Job = std::move_only_function<void(ScriptThread&)>;
  void submit(Job job);

  // Runs fn(ScriptThread&) on an engine thread; what fn throws is rethrown
  // to the caller.
  template <class F>
  auto run(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&, ScriptThread&>>;

  // The same, waiting on the calling thread (benchmarks and threads outside
  // the runtime).
  template <class F>
  auto run_blocking(F fn) -> std::invoke_result_t<F&, ScriptThread&>;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
auto ScriptEngine::run(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&, ScriptThread&>> {
  using R = std::invoke_result_t<F&, ScriptThread&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr error;
  // Set by the engine thread once it no longer touches the caller's
  // executor, which may be torn down as soon as the caller is done.
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto executor = co_await boost::asio::this_coro::executor;
  auto initiation = [this, &fn, &result, &error, executor, released](auto handler) {
    // The caller's executor counts the job as outstanding work until it resumes.
    using Tracked = decltype(boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked));
    std::optional<Tracked> work(boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked));
    submit([&fn, &result, &error, work = std::move(work), released,
            handler = std::move(handler)](ScriptThread& thread) mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn(thread);
          result = true;
        } else {
          result.emplace(fn(thread));
        }
      } catch (...) {
        error = std::current_exception();
      }
      {
        auto ex = boost::asio::get_associated_executor(handler, *work);
        boost::asio::post(ex, std::move(handler));
      }
      work.reset();
      released->store(true, std::memory_order_release);
      released->notify_all();
    });
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation,
                                                                                     boost::asio::use_awaitable);
  // At most the few instructions the engine thread has left after posting.
  released->wait(false, std::memory_order_acquire);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

namespace detail {
void wait_for_job(ScriptEngine& engine, ScriptEngine::Job job);
}

template <class F>
auto ScriptEngine::run_blocking(F fn) -> std::invoke_result_t<F&, ScriptThread&> {
  using R = std::invoke_result_t<F&, ScriptThread&>;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  std::exception_ptr error;
  detail::wait_for_job(*this, [&](ScriptThread& thread) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn(thread);
      } else {
        result.emplace(fn(thread));
      }
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace cvn::workflow
