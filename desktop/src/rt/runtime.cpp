#include "rt/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/log.hpp"

namespace cvn::rt {

namespace {

namespace asio = boost::asio;

// Lets code holding only an executor find the runtime behind it.
class RuntimeLink : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit RuntimeLink(asio::execution_context& ctx, Runtime* rt = nullptr) : service(ctx), runtime(rt) {}
  void shutdown() override {}
  Runtime* runtime;
};

std::mutex g_primary_mu;
Runtime* g_primary = nullptr;

// A handler that throws must not take a runtime thread down with it.
void run_guarded(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::write("rt", "a handler failed: {}", e.what());
    } catch (...) {
      log::line("rt", "a handler failed with an unknown exception");
    }
  }
}

// Both contexts expose their shutdown so that the runtime can drop the work
// still queued in either while the other is still alive: a dropped task may
// hold timers or executors of the other context.
class IoContext : public asio::io_context {
 public:
  using asio::io_context::shutdown;
};
class BlockingPool : public asio::thread_pool {
 public:
  using asio::thread_pool::thread_pool;
  using asio::thread_pool::shutdown;
};

}  // namespace

struct Runtime::Impl {
  // Declared first so that it outlives the io_context.
  BlockingPool blocking;
  IoContext io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::mutex main_mu;
  std::function<bool(std::function<void()>)> main_poster;
  std::atomic<bool> stopped{false};
  std::mutex join_mu;
  std::vector<std::thread::id> thread_ids;  // of `threads`, set once at the start

  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}

  // Waits for the threads to end; the caller's own thread, if it is one of
  // them, is let go instead, since it cannot wait for itself.
  void join_threads() {
    {
      std::lock_guard lk(join_mu);  // one caller joins at a time
      for (auto& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
          t.detach();
        } else {
          t.join();
        }
      }
    }
    if (!blocking.get_executor().running_in_this_thread()) blocking.join();
  }
};

Runtime::Runtime(RuntimeSettings settings) {
  unsigned io_threads = settings.io_threads;
  if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(std::max(1u, settings.blocking_threads));
  asio::make_service<RuntimeLink>(impl_->io, this);
  asio::make_service<RuntimeLink>(impl_->blocking, this);
  for (unsigned i = 0; i < io_threads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { run_guarded(*io); });
    impl_->thread_ids.push_back(impl_->threads.back().get_id());
  }
  std::lock_guard lk(g_primary_mu);
  if (!g_primary) g_primary = this;
}

Runtime::~Runtime() {
  {
    std::lock_guard lk(g_primary_mu);
    if (g_primary == this) g_primary = nullptr;
  }
  stop();
  impl_->join_threads();  // what stop() left when called on one of the runtime's threads
  impl_->io.shutdown();
  impl_->blocking.shutdown();
}

ScopedExecutor Runtime::executor() const { return executor(nullptr); }

ScopedExecutor Runtime::executor(std::shared_ptr<const TaskScope> scope) const {
  return ScopedExecutor(impl_->io.get_executor(), std::move(scope));
}

boost::asio::io_context& Runtime::io_context() { return impl_->io; }

boost::asio::any_io_executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

void Runtime::post_blocking(std::function<void()> fn) {
  asio::post(impl_->blocking, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log::write("rt", "blocking work failed: {}", e.what());
    } catch (...) {
      log::line("rt", "blocking work failed with an unknown exception");
    }
  });
}

void Runtime::set_main_poster(std::function<bool(std::function<void()>)> poster) {
  std::lock_guard lk(impl_->main_mu);
  impl_->main_poster = std::move(poster);
}

bool Runtime::run_on_main(std::function<void()> fn) {
  std::function<bool(std::function<void()>)> poster;
  {
    std::lock_guard lk(impl_->main_mu);
    poster = impl_->main_poster;
  }
  if (!poster) return false;
  return poster(std::move(fn));
}

void Runtime::stop() {
  if (!impl_->stopped.exchange(true)) {
    impl_->work.reset();
    impl_->io.stop();
    impl_->blocking.stop();
  }
  // The threads end once the handlers running now return. A caller outside
  // them waits for that, so that what those handlers use may go after stop();
  // a caller on one of them cannot wait for itself.
  const auto self = std::this_thread::get_id();
  for (const auto& id : impl_->thread_ids) {
    if (id == self) return;
  }
  if (impl_->blocking.get_executor().running_in_this_thread()) return;
  impl_->join_threads();
}

Runtime* Runtime::of(const boost::asio::any_io_executor& ex) {
  auto& ctx = asio::query(ex, asio::execution::context);
  if (!asio::has_service<RuntimeLink>(ctx)) return nullptr;
  return asio::use_service<RuntimeLink>(ctx).runtime;
}

Runtime* Runtime::primary() {
  std::lock_guard lk(g_primary_mu);
  return g_primary;
}

}  // namespace cvn::rt
