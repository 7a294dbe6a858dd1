#pragma once
// The program's one asynchronous runtime: an io_context run by a pool of
// threads for async tasks, a thread pool for blocking work (files, SQLite,
// keychain, waiting on children), and a hand-off to the main thread, which
// belongs to the desktop shell.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "rt/scope.hpp"

namespace boost::asio {
class io_context;
}

namespace cvn::rt {

struct RuntimeSettings {
  // Threads running async tasks; 0 means one per hardware thread (at least 2).
  unsigned io_threads = 0;
  // Threads for blocking work. Blocking calls can wait long (children,
  // network file systems), so this pool is deliberately larger than the CPU count.
  unsigned blocking_threads = 32;
};

class Runtime {
 public:
  explicit Runtime(RuntimeSettings settings = {});
  // Stops and joins all threads; tasks not finished are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Executor for async tasks, with no task scope or the given one.
  ScopedExecutor executor() const;
  ScopedExecutor executor(std::shared_ptr<const TaskScope> scope) const;
  boost::asio::io_context& io_context();

  // Executor of the blocking pool.
  boost::asio::any_io_executor blocking_executor() const;
  // Runs `fn` on the blocking pool; what escapes it is logged.
  void post_blocking(std::function<void()> fn);

  // The desktop shell installs how to run a function on the main thread; the
  // poster answers false when it cannot take the function (loop gone).
  void set_main_poster(std::function<bool(std::function<void()>)> poster);
  // False when no poster is installed or it refused.
  bool run_on_main(std::function<void()> fn);

  // Stops the threads (idempotent); the destructor also does this. Called
  // from outside the runtime, it returns once every thread has ended, so what
  // running tasks use may be destroyed afterwards; called from one of the
  // runtime's threads, it only asks them to end.
  void stop();

  // The runtime whose executors `ex` belongs to, or null.
  static Runtime* of(const boost::asio::any_io_executor& ex);
  // The first runtime created and still alive, or null.
  static Runtime* primary();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvn::rt
