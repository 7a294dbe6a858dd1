#include "brain/retrieval/worker_process.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/json.hpp"
#include "cvn-retrieval/worker_messages.hpp"
#include "platform/os/known_folders.hpp"
#include "platform/os/process.hpp"
#include "rt/blocking.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {

namespace asio = boost::asio;
using boost::system::error_code;

struct WorkerProcess::Impl {
  Impl(os::Child c, const asio::any_io_executor& ex, int in_fd, int out_fd, std::uint64_t t)
      : child(std::move(c)), in(ex, in_fd), out(ex, out_fd), threads(t) {}

  os::Child child;
  asio::posix::stream_descriptor in;
  asio::posix::stream_descriptor out;
  std::string buf;  // read past the last line
  std::uint64_t threads;
  std::uint64_t last_request_id = 0;
  bool ended = false;

  void kill() {
    error_code ec;
    in.close(ec);
    out.close(ec);
    (void)child.kill_tree();
  }
};

namespace {

// One line read from the worker.
struct LineRead {
  enum class Kind { line, end_of_stream, too_long, failed } kind = Kind::failed;
  std::string text;  // the line, or the read error's text
};

asio::awaitable<LineRead> read_line(WorkerProcess::Impl& w) {
  auto buffer = asio::dynamic_buffer(w.buf, kWorkerReplyLimit);
  auto [ec, n] = co_await asio::async_read_until(w.out, buffer, '\n', asio::as_tuple(asio::use_awaitable));
  LineRead r;
  if (!ec) {
    r.kind = LineRead::Kind::line;
    r.text = w.buf.substr(0, n);
    w.buf.erase(0, n);
  } else if (ec == asio::error::eof) {
    // A last line without its line feed is still read as a line.
    r.kind = w.buf.empty() ? LineRead::Kind::end_of_stream : LineRead::Kind::line;
    r.text = std::exchange(w.buf, {});
  } else if (ec == asio::error::not_found) {
    r.kind = LineRead::Kind::too_long;
  } else {
    r.text = ec.message();
  }
  co_return r;
}

struct ExchangeRead {
  bool written = false;
  LineRead reply;
};

asio::awaitable<ExchangeRead> write_then_read(WorkerProcess::Impl& w, const std::string& line) {
  ExchangeRead out;
  auto [ec, n] = co_await asio::async_write(w.in, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return out;
  out.written = true;
  out.reply = co_await read_line(w);
  co_return out;
}

asio::awaitable<void> end_process(WorkerProcess::Impl& w) {
  if (w.ended) co_return;
  w.ended = true;
  w.kill();
  os::Child* child = &w.child;
  co_await rt::run_blocking([child] { (void)child->wait(); });
}

}  // namespace

WorkerProcess::WorkerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WorkerProcess::~WorkerProcess() {
  if (!impl_ || impl_->ended) return;
  impl_->kill();
  (void)impl_->child.wait();
}

std::uint64_t WorkerProcess::threads() const { return impl_->threads; }
std::uint64_t WorkerProcess::last_request_id() const { return impl_->last_request_id; }

asio::awaitable<void> WorkerProcess::end() { co_await end_process(*impl_); }

asio::awaitable<Result<std::unique_ptr<WorkerProcess>>> start_embedding_worker(const WorkerLaunch& launch,
                                                                              rt::CancelToken cancel) {
  using Out = Result<std::unique_ptr<WorkerProcess>>;
  std::filesystem::path program = launch.program;
  if (program.empty()) {
    auto exe = os::running_executable();
    if (!exe) co_return fail(std::move(exe).error());
    program = std::move(*exe);
  }
  os::ProcessOptions o;
  o.argv = {program.string(), "--cvn-embedding-worker", launch.runtime_library.string(), launch.model.string(),
            std::to_string(launch.threads)};
  o.in = os::Stdio::pipe;
  o.out = os::Stdio::pipe;
  o.err = os::Stdio::null;
  o.own_group = true;
  o.lower_priority = true;
  o.die_with_parent = true;
  auto child = os::spawn(o);
  if (!child) co_return fail(std::string(kCouldNotStartWorker) + child.error());
  const int in_fd = child->stdin_fd() >= 0 ? ::dup(child->stdin_fd()) : -1;
  const int out_fd = child->stdout_fd() >= 0 ? ::dup(child->stdout_fd()) : -1;
  if (in_fd < 0 || out_fd < 0) {
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    (void)child->kill_tree();
    (void)child->wait();
    co_return fail(std::string(in_fd < 0 ? kWorkerInputMissing : kWorkerOutputMissing));
  }
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<WorkerProcess::Impl>(std::move(*child), ex, in_fd, out_fd, launch.threads);
  WorkerProcess::Impl& w = *impl;
  auto worker = std::make_unique<WorkerProcess>(std::move(impl));

  auto read = read_line(w);
  auto raced = co_await rt::with_timeout(launch.startup_limit, std::move(read), cancel);
  std::string failure;
  if (!raced) {
    failure = raced.error() == rt::Interrupted::cancelled ? kStartCancelled : kStartupTimedOut;
  } else if (raced->kind == LineRead::Kind::failed) {
    failure = raced->text;
  } else {
    auto ready = json::parse(raced->kind == LineRead::Kind::line ? raced->text : std::string());
    const auto* o = ready ? ready->if_object() : nullptr;
    const auto* flag = o ? o->if_contains("ready") : nullptr;
    const auto* error = o ? o->if_contains("error") : nullptr;
    if (!ready || raced->kind == LineRead::Kind::too_long)
      failure = kBadReadyLine;
    else if (flag && flag->is_bool() && flag->get_bool())
      co_return Out(std::move(worker));
    else if (error && error->is_string())
      failure = std::string(error->get_string());
    else
      failure = kCouldNotLoadModel;
  }
  co_await worker->end();
  co_return fail(std::move(failure));
}

asio::awaitable<Result<EmbeddingVector>> exchange_with_worker(WorkerProcess& worker, const EmbeddingInput& input,
                                                             std::uint64_t dimensions, bool text128_evaluated,
                                                             rt::CancelToken cancel,
                                                             std::chrono::milliseconds reply_limit) {
  WorkerProcess::Impl& w = *worker.impl_;
  WorkerRequest request;
  request.request_id = ++w.last_request_id;
  request.input = input;
  request.dimensions = dimensions;
  request.text128_evaluated = text128_evaluated;
  const std::string line = request_line(request);

  auto op = write_then_read(w, line);
  auto raced = co_await rt::with_timeout(reply_limit, std::move(op), cancel);
  if (!raced)
    co_return fail(std::string(raced.error() == rt::Interrupted::cancelled ? kExchangeCancelled : kInferenceTimedOut));
  if (!raced->written) co_return fail(std::string(kWorkerStoppedUnexpectedly));
  const LineRead& got = raced->reply;
  if (got.kind == LineRead::Kind::failed) co_return fail(got.text);
  if (got.kind != LineRead::Kind::line) co_return fail(std::string(kIncompleteReply));

  auto reply = read_reply_line(got.text);
  if (!reply) co_return fail(std::string(kMalformedReply));
  if (reply->request_id != request.request_id) co_return fail(std::string(kMismatchedIdentity));
  if (!reply->vector) co_return fail(reply->error.value_or(std::string(kNoVector)));
  if (auto st = validate_stored_vector(*reply->vector); !st) co_return fail(std::move(st).error());
  auto expected = local_embedding_space(dimensions, input.role);
  if (!expected) co_return fail(std::move(expected).error());
  if (reply->vector->space != *expected) co_return fail(std::string(kFingerprintMismatch));
  co_return std::move(*reply->vector);
}

}  // namespace cvn::retrieval
