#include "brain/retrieval/local_embedding.hpp"

#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "brain/retrieval/worker_process.hpp"
#include "common/log.hpp"
#include "platform/os/known_folders.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kControlCapacity = 4;
constexpr std::size_t kForegroundCapacity = 16;
constexpr std::size_t kBackgroundCapacity = 8;

using Reply = Result<EmbeddingVector>;

struct WorkerJob {
  EmbeddingInput input;
  brain::EmbeddingSettings settings;
  rt::CancelToken cancel;
  rt::OneshotSender<Reply> reply;
};

struct StopCommand {
  std::optional<rt::OneshotSender<bool>> ack;
};

}  // namespace

struct LocalEmbedding::State {
  explicit State(LocalEmbeddingSetup s) : setup(std::move(s)) {}

  LocalEmbeddingSetup setup;

  std::mutex queue_mu;  // the three queues and `closed`
  std::deque<StopCommand> control;
  std::deque<WorkerJob> foreground;
  std::deque<WorkerJob> background;
  bool closed = false;  // the supervisor has ended
  rt::Notify wake;      // something was queued, or the service ends
  rt::Notify space;     // a stop command was taken

  rt::CancelToken service;  // ends the supervisor

  mutable std::mutex work_mu;
  rt::CancelToken work;

  std::mutex current_mu;
  std::optional<rt::CancelToken> current;  // the job in progress

  std::chrono::steady_clock::time_point now() const {
    return (setup.settings.clock ? *setup.settings.clock : rt::system_clock()).mono_now();
  }
  void progress(std::string_view state, std::uint64_t done, std::string_view error) const {
    if (setup.record_progress) setup.record_progress(state, done, kLocalModelSize, error);
  }
  void set_current(std::optional<rt::CancelToken> token) {
    std::lock_guard lock(current_mu);
    current = std::move(token);
  }
};

namespace {

using State = LocalEmbedding::State;
using Item = std::variant<StopCommand, WorkerJob>;

// Stop commands first, then interactive jobs, then indexing jobs.
std::optional<Item> take_next(State& st) {
  std::lock_guard lock(st.queue_mu);
  if (!st.control.empty()) {
    Item item(std::move(st.control.front()));
    st.control.pop_front();
    st.space.notify_one();
    return item;
  }
  for (auto* q : {&st.foreground, &st.background}) {
    if (!q->empty()) {
      Item item(std::move(q->front()));
      q->pop_front();
      return item;
    }
  }
  return std::nullopt;
}

bool files_present(const LocalEmbeddingSetup& s) {
  std::error_code ec;
  return s.pins.present() && fs::exists(s.model, ec) && fs::exists(s.runtime_library, ec);
}

class Supervisor {
 public:
  explicit Supervisor(std::shared_ptr<State> st) : st_(std::move(st)) {}

  asio::awaitable<void> run() {
    for (;;) {
      if (st_->service.is_cancelled()) break;
      auto next = take_next(*st_);
      if (!next) {
        auto woken = st_->wake.notified();
        (void)co_await rt::with_cancel(std::move(woken), st_->service);
        continue;
      }
      if (auto* stop = std::get_if<StopCommand>(&*next)) {
        co_await end_worker();
        last_failure_.reset();
        if (stop->ack) stop->ack->send(true);
      } else {
        co_await handle(std::get<WorkerJob>(*next));
      }
    }
    {
      std::lock_guard lock(st_->queue_mu);
      st_->closed = true;
      // Dropping the queued jobs tells their callers the worker stopped.
      st_->control.clear();
      st_->foreground.clear();
      st_->background.clear();
    }
    st_->space.notify_all();
    co_await end_worker();
  }

 private:
  asio::awaitable<void> end_worker() {
    if (!worker_) co_return;
    co_await worker_->end();
    worker_.reset();
  }

  asio::awaitable<void> handle(WorkerJob& job) {
    auto reply = co_await run_job(job);
    job.reply.send(std::move(reply));
  }

  asio::awaitable<Reply> run_job(WorkerJob& job) {
    if (job.cancel.is_cancelled()) co_return fail(std::string(kRequestCancelled));
    if (!files_present(st_->setup)) co_return fail(std::string(kInstallModelFirst));
    if (last_failure_ && st_->now() - *last_failure_ < st_->setup.settings.recovery_window)
      co_return fail(std::string(kRecovering));
    st_->set_current(job.cancel);
    if (worker_ && worker_->threads() != job.settings.threads) co_await end_worker();
    if (!worker_) {
      st_->progress("loading", 0, "");
      WorkerLaunch launch;
      launch.program = st_->setup.settings.worker_program;
      launch.runtime_library = st_->setup.runtime_library;
      launch.model = st_->setup.model;
      launch.threads = job.settings.threads;
      launch.startup_limit = st_->setup.settings.startup_limit;
      auto started = co_await start_embedding_worker(launch, job.cancel);
      if (!started) {
        st_->set_current(std::nullopt);
        note_failure(job, started.error());
        co_return fail(std::move(started).error());
      }
      worker_ = std::move(*started);
    }
    auto result = co_await exchange_with_worker(*worker_, job.input, job.settings.dimensions,
                                                job.settings.text128_evaluated, job.cancel,
                                                st_->setup.settings.reply_limit);
    st_->set_current(std::nullopt);
    if (!result) {
      // Whatever went wrong, the worker is not trusted with another job.
      co_await end_worker();
      note_failure(job, result.error());
    } else {
      st_->progress("ready", kLocalModelSize, "");
    }
    co_return result;
  }

  // A job that was cancelled (while its worker started or while it ran)
  // says nothing about the runtime: it opens no recovery window.
  void note_failure(const WorkerJob& job, std::string_view text) {
    if (job.cancel.is_cancelled())
      last_failure_.reset();
    else
      last_failure_ = st_->now();
    st_->progress("error", 0, text);
  }

  std::shared_ptr<State> st_;
  std::unique_ptr<WorkerProcess> worker_;
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
};

}  // namespace

fs::path embedding_runtime_path() {
  auto folder = os::resource_folder();
  if (!folder) return {};
  return *folder / "embedding-runtime" / "liblitert-lm.so";
}

LocalEmbedding::LocalEmbedding(rt::Runtime& runtime, LocalEmbeddingSetup setup)
    : st_(std::make_shared<State>(std::move(setup))) {
  // Writing to a worker that has ended must fail the write, not end the
  // program; children get the default action back when they start.
  std::signal(SIGPIPE, SIG_IGN);
  auto st = st_;
  rt::spawn(
      runtime,
      [st]() -> asio::awaitable<void> {
        Supervisor supervisor(st);
        co_await supervisor.run();
      },
      "embedding supervisor");
}

LocalEmbedding::~LocalEmbedding() { shutdown(); }

rt::CancelToken LocalEmbedding::work_token() const {
  std::lock_guard lock(st_->work_mu);
  return st_->work;
}

void LocalEmbedding::interrupt_work() {
  rt::CancelToken old;
  {
    std::lock_guard lock(st_->work_mu);
    old = std::exchange(st_->work, rt::CancelToken());
  }
  old.cancel();
  cancel_current_request();
}

void LocalEmbedding::cancel_current_request() {
  std::optional<rt::CancelToken> current;
  {
    std::lock_guard lock(st_->current_mu);
    current = st_->current;
  }
  if (current) current->cancel();
}

void LocalEmbedding::shutdown() {
  work_token().cancel();
  cancel_current_request();
  st_->service.cancel();
  st_->wake.notify_one();
}

asio::awaitable<Result<EmbeddingVector>> LocalEmbedding::embed_local(EmbeddingInput input,
                                                                     brain::EmbeddingSettings settings,
                                                                     rt::CancelToken cancel, bool background) {
  auto st = st_;
  if (background && st->setup.background_paused && st->setup.background_paused())
    co_return fail(std::string(kBackgroundPaused));
  const rt::CancelToken work = work_token();
  if (auto ok = brain::validate_embedding_settings(settings); !ok) co_return fail(std::move(ok).error());
  if (auto ok = validate_embedding_input(input); !ok) co_return fail(std::move(ok).error());

  auto [tx, rx] = rt::make_oneshot<Reply>();
  {
    std::lock_guard lock(st->queue_mu);
    auto& queue = background ? st->background : st->foreground;
    const std::size_t capacity = background ? kBackgroundCapacity : kForegroundCapacity;
    if (st->closed || queue.size() >= capacity) co_return fail(std::string(kQueueFull));
    queue.push_back(WorkerJob{std::move(input), std::move(settings), cancel, std::move(tx)});
  }
  st->wake.notify_one();

  // Either token ends the wait; which one did picks the sentence.
  rt::CancelToken either;
  auto on_work = work.on_cancel([either] { either.cancel(); });
  auto on_cancel = cancel.on_cancel([either] { either.cancel(); });
  auto answer = rx.recv();
  auto got = co_await rt::with_cancel(std::move(answer), either);
  if (!got) co_return fail(std::string(work.is_cancelled() ? kRequestStopped : kRequestCancelled));
  if (!*got) co_return fail(std::string(kWorkerGone));
  co_return std::move(**got);
}

asio::awaitable<Status> LocalEmbedding::stop_local_embedding() {
  auto st = st_;
  cancel_current_request();
  auto [tx, rx] = rt::make_oneshot<bool>();
  std::optional<rt::OneshotSender<bool>> ack(std::move(tx));
  for (;;) {
    {
      std::lock_guard lock(st->queue_mu);
      if (st->closed || st->service.is_cancelled()) co_return fail(std::string(kRuntimeUnavailable));
      if (st->control.size() < kControlCapacity) {
        st->control.push_back(StopCommand{std::move(ack)});
        break;
      }
    }
    auto freed = st->space.notified();
    (void)co_await rt::with_cancel(std::move(freed), st->service);
  }
  st->wake.notify_one();
  auto acked = rx.recv();
  auto got = co_await rt::with_timeout(st->setup.settings.stop_limit, std::move(acked));
  if (!got) co_return fail(std::string(kStopTimedOut));
  if (!*got) co_return fail(std::string(kStopUnacknowledged));
  co_return ok();
}

}  // namespace cvn::retrieval
