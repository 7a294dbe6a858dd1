#include "mcp/mcp_client.hpp"

#include <fcntl.h>
#include <signal.h>

#include <csignal>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/array.hpp>

#include "common/json.hpp"
#include "common/log.hpp"
#include "mcp/mcp_client_state.hpp"
#include "net/http_client.hpp"
#include "rt/blocking.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace asio = boost::asio;
namespace bj = boost::json;
using std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;

constexpr std::string_view kStoppedReading = "the server stopped reading its input";
constexpr std::string_view kOverSize = "MCP response over 4 MiB refused";
constexpr std::string_view kConnectionClosed = "MCP connection closed";

McpShared::~McpShared() {
  // The last copy of the handle is gone: the server goes with it.
  if (child) {
    (void)child->kill_tree(SIGKILL);
    (void)child->wait();
  }
}

McpServerStatus McpServerHandle::status() const {
  std::lock_guard lock(shared->status_mutex);
  return shared->status;
}

bool McpServerHandle::stopping() const { return shared->stopping.load(); }

McpServerHandle new_mcp_server_handle(asio::any_io_executor executor, bj::value entry, std::function<void()> notifier,
                                      McpTimings timings) {
  McpServerHandle h;
  h.id = entry_id(entry);
  h.fingerprint = mcp_entry_fingerprint(entry);
  h.transport = entry_transport(entry);
  h.entry = std::move(entry);
  h.timings = timings;
  h.shared = std::make_shared<McpShared>();
  h.shared->executor = executor;
  h.shared->notifier = std::move(notifier);
  if (h.transport == "http") {
    net::ClientSettings settings;
    settings.connect_timeout = timings.http_connect;
    h.shared->http = std::make_shared<net::HttpClient>(executor, settings);
  }
  return h;
}

void set_mcp_server_status(const McpServerHandle& h, std::string state, std::optional<std::string> error) {
  {
    std::lock_guard lock(h.shared->status_mutex);
    h.shared->status.state = std::move(state);
    if (error) h.shared->status.error = std::move(*error);
  }
  if (h.shared->notifier) h.shared->notifier();
}

std::string rpc_error_text(const bj::value& error) {
  if (error.is_object())
    if (const auto* m = error.get_object().if_contains("message"); m && m->is_string())
      return std::string(m->get_string());
  return "rpc error " + json::dump(error);
}

std::optional<std::int64_t> integer_id(const bj::value* id) {
  if (!id) return std::nullopt;
  if (id->is_int64()) return id->get_int64();
  if (id->is_uint64() && id->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(id->get_uint64());
  return std::nullopt;
}

namespace {

void fail_pending(McpShared& s, std::string_view text) {
  std::unordered_map<std::int64_t, rt::OneshotSender<McpAnswer>> taken;
  {
    std::lock_guard lock(s.pending_mutex);
    taken.swap(s.pending);
  }
  for (auto& [id, waiter] : taken) waiter.send(fail(std::string(text)));
}

std::optional<rt::OneshotSender<McpAnswer>> take_pending(McpShared& s, std::int64_t id) {
  std::lock_guard lock(s.pending_mutex);
  auto it = s.pending.find(id);
  if (it == s.pending.end()) return std::nullopt;
  auto waiter = std::move(it->second);
  s.pending.erase(it);
  return waiter;
}

// The lock, or nothing once the deadline passed.
asio::awaitable<std::optional<rt::AsyncLock::Guard>> lock_until(std::shared_ptr<rt::AsyncLock> lock,
                                                                SteadyTime deadline) {
  if (auto free = lock->try_lock()) co_return free;
  rt::CancelToken expired;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([expired](boost::system::error_code ec) {
    if (!ec) expired.cancel();
  });
  auto guard = co_await lock->lock(expired);
  timer.cancel();
  co_return guard;
}

asio::awaitable<boost::system::error_code> write_all(std::shared_ptr<Descriptor> d, std::string text) {
  auto [ec, n] = co_await asio::async_write(*d, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec;
}

asio::awaitable<void> kill_mcp_process(McpServerHandle h) {
  std::shared_ptr<os::Child> child;
  {
    std::lock_guard lock(h.shared->child_mutex);
    child = std::move(h.shared->child);
  }
  if (!child) co_return;
  (void)child->kill_tree(SIGKILL);
  auto reap = [child] { (void)child->wait(); };
  co_await rt::run_blocking(std::move(reap));
}

asio::awaitable<void> stop_mcp_client(McpServerHandle h) {
  co_await kill_mcp_process(h);
  rt::CancelToken never;
  auto guard = co_await h.shared->input_lock->lock(never);
  h.shared->input.reset();
}

enum class Written { ok, timed_out, failed };
struct WriteOutcome {
  Written kind;
  std::string error;
};

asio::awaitable<WriteOutcome> write_mcp_line(McpServerHandle h, std::string line, SteadyTime deadline) {
  auto lock = h.shared->input_lock;
  auto guard = co_await lock_until(std::move(lock), deadline);
  if (!guard) co_return WriteOutcome{Written::timed_out, {}};
  auto input = h.shared->input;
  if (!input) co_return WriteOutcome{Written::failed, "stdio not writable"};
  const auto now = steady_clock::now();
  if (now >= deadline) co_return WriteOutcome{Written::timed_out, {}};
  // Most lines fit the pipe at once; only the rest waits, within the limit.
  boost::system::error_code ec;
  input->non_blocking(true, ec);
  const auto sent = ec ? 0 : input->write_some(asio::buffer(line), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
    co_return WriteOutcome{Written::failed, "stdio not writable"};
  if (sent == line.size()) co_return WriteOutcome{Written::ok, {}};
  line.erase(0, sent);
  const auto limit = std::min<steady_clock::duration>(deadline - now, h.timings.write);
  auto r = co_await rt::with_timeout(limit, write_all(input, std::move(line)));
  if (r) co_return *r ? WriteOutcome{Written::failed, "stdio not writable"} : WriteOutcome{Written::ok, {}};
  // The line did not go out in time: the server no longer reads.
  h.shared->input.reset();
  guard->release();
  log::write("mcp", "{}: {}; stopping it", h.id, kStoppedReading);
  if (!h.stopping()) set_mcp_server_status(h, "error", std::string(kStoppedReading));
  co_await kill_mcp_process(h);
  co_return WriteOutcome{Written::failed, std::string(kStoppedReading)};
}

// A message that expects no answer: true when sent, false when it timed out.
asio::awaitable<Result<bool>> send_mcp_notification(McpServerHandle h, bj::object message) {
  const auto deadline = steady_clock::now() + h.timings.write;
  if (h.transport == "http") {
    auto r = co_await post_mcp_http_message(h, std::move(message), deadline);
    if (r.timed_out) co_return false;
    if (!r.answer) co_return fail(r.answer.error());
    co_return true;
  }
  auto w = co_await write_mcp_line(h, json::dump(message) + "\n", deadline);
  if (w.kind == Written::timed_out) co_return false;
  if (w.kind == Written::failed) co_return fail(w.error);
  co_return true;
}

void send_detached(const McpServerHandle& h, bj::object message) {
  rt::spawn(h.shared->executor, [h, message = std::move(message)]() mutable -> asio::awaitable<void> {
    (void)co_await send_mcp_notification(h, std::move(message));
  }, "mcp send");
}

void send_mcp_cancel(const McpServerHandle& h, std::int64_t id, std::string reason) {
  bj::object params;
  params["requestId"] = id;
  params["reason"] = std::move(reason);
  bj::object message;
  message["jsonrpc"] = "2.0";
  message["method"] = "notifications/cancelled";
  message["params"] = std::move(params);
  send_detached(h, std::move(message));
}

asio::awaitable<Exchange> stdio_exchange(McpServerHandle h, std::int64_t id, bj::object request, SteadyTime deadline) {
  auto [tx, rx] = rt::make_oneshot<McpAnswer>();
  {
    std::lock_guard lock(h.shared->pending_mutex);
    h.shared->pending.insert_or_assign(id, std::move(tx));
  }
  auto w = co_await write_mcp_line(h, json::dump(request) + "\n", deadline);
  if (w.kind != Written::ok) {
    (void)take_pending(*h.shared, id);
    co_return w.kind == Written::timed_out ? Exchange::timeout(false) : Exchange::of(fail(w.error));
  }
  const auto now = steady_clock::now();
  const auto left = deadline > now ? deadline - now : steady_clock::duration::zero();
  auto got = co_await rt::with_timeout(left, rx.recv());
  if (!got) {
    (void)take_pending(*h.shared, id);
    co_return Exchange::timeout(true);
  }
  if (!*got) co_return Exchange::of(fail(std::string(kConnectionClosed)));
  co_return Exchange::of(std::move(**got));
}

// The end of the child's output: the reason, and whether it was refused.
asio::awaitable<void> read_mcp_stdio_output(McpServerHandle h, std::shared_ptr<Descriptor> out) {
  std::string end_text = "server process exited";
  bool refused = false;
  std::string line;
  std::array<char, 8192> buf;
  const auto handle_line = [&](std::string_view text) {
    auto parsed = json::parse(text);
    if (parsed) route_mcp_response(h, *parsed);
  };
  for (;;) {
    auto [ec, n] = co_await out->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) {
      if (!line.empty()) handle_line(line);
      break;
    }
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const auto take = nl == std::string_view::npos ? chunk.size() : nl + 1;
      line.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      const bool complete = nl != std::string_view::npos;
      // A line may hold 4 MiB with its line feed; a longer one is refused as
      // soon as it passes that, so it is never held whole.
      if (line.size() > kMaxLineBytes || (!complete && line.size() == kMaxLineBytes)) {
        refused = true;
        break;
      }
      if (complete) {
        handle_line(line);
        line.clear();
      }
    }
    if (refused) {
      end_text = std::string(kOverSize);
      break;
    }
  }
  if (h.stopping()) co_return;
  if (refused) log::write("mcp", "{}: a message over 4 MiB; stopping it", h.id);
  if (refused || h.status().state != "error") set_mcp_server_status(h, "error", end_text);
  fail_pending(*h.shared, end_text);
  if (refused) co_await kill_mcp_process(h);
}

asio::awaitable<void> drain_stderr(std::shared_ptr<Descriptor> err) {
  std::array<char, 8192> buf;
  for (;;) {
    auto [ec, n] = co_await err->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return;
  }
}

std::shared_ptr<Descriptor> adopt(asio::any_io_executor ex, int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return std::make_shared<Descriptor>(ex, own);
}

asio::awaitable<Status> start_process(McpServerHandle h) {
  auto argv = stdio_command_line(h.entry);
  if (!argv) co_return fail(argv.error());
  os::ProcessOptions options;
  options.argv = std::move(*argv);
  if (h.entry.is_object())
    if (const auto* env = h.entry.get_object().if_contains("env"); env && env->is_object())
      for (const auto& kv : env->get_object())
        if (kv.value().is_string()) options.set_env[std::string(kv.key())] = std::string(kv.value().get_string());
  options.in = os::Stdio::pipe;
  options.out = os::Stdio::pipe;
  options.err = os::Stdio::pipe;
  options.own_group = true;
  options.die_with_parent = true;
  // A server that closes its input must fail the write ("stdio not
  // writable"), not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  auto spawned = os::spawn(options);
  if (!spawned) co_return fail(spawned.error());
  auto child = std::make_shared<os::Child>(std::move(*spawned));
  const auto& ex = h.shared->executor;
  auto out = child->stdout_fd() >= 0 ? adopt(ex, child->stdout_fd()) : nullptr;
  auto in = child->stdin_fd() >= 0 ? adopt(ex, child->stdin_fd()) : nullptr;
  auto err = child->stderr_fd() >= 0 ? adopt(ex, child->stderr_fd()) : nullptr;
  // Our copy of the input is the only writer, so closing it ends the pipe.
  child->close_stdin();
  {
    std::lock_guard lock(h.shared->child_mutex);
    h.shared->child = child;
  }
  if (!out) co_return fail("no stdout");
  if (!in) co_return fail("no stdin");
  if (err) rt::spawn(ex, drain_stderr(err), "mcp stderr");
  {
    rt::CancelToken never;
    auto guard = co_await h.shared->input_lock->lock(never);
    h.shared->input = in;
  }
  rt::spawn(ex, read_mcp_stdio_output(h, out), "mcp reader");
  co_return Status{};
}

asio::awaitable<Result<std::vector<McpToolInfo>>> list_tools(McpServerHandle h) {
  const auto deadline = steady_clock::now() + h.timings.list;
  std::vector<McpToolInfo> tools;
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  std::size_t total = 0;
  for (std::size_t page = 0; page < kMaxListPages; ++page) {
    bj::object params;
    if (cursor) params["cursor"] = *cursor;
    const auto now = steady_clock::now();
    const auto left = deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                                     : std::chrono::milliseconds::zero();
    std::string method = "tools/list";
    const auto limit = std::min(h.timings.list_page, left);
    auto answer = co_await mcp_request(h, std::move(method), std::move(params), limit);
    if (!answer) co_return fail(answer.error());
    const auto size = json::dump(*answer).size();
    total = total > SIZE_MAX - size ? SIZE_MAX : total + size;
    if (total > kMaxListBytes) co_return fail("MCP tool list over 16 MiB refused");
    const auto* result = answer->is_object() ? &answer->get_object() : nullptr;
    if (const auto* items = result ? json::read_array(*result, "tools") : nullptr) {
      for (const auto& item : *items) {
        auto tool = parse_mcp_tool(item);
        if (!tool) continue;
        if (tools.size() == kMaxListedTools) {
          log::write("mcp", "{}: more than {} tools listed; the rest are left out", h.id, kMaxListedTools);
          co_return tools;
        }
        tools.push_back(std::move(*tool));
      }
    }
    const auto* next = result ? result->if_contains("nextCursor") : nullptr;
    if (!next || !next->is_string() || next->get_string().empty()) break;
    std::string c(next->get_string());
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) break;
    seen.push_back(c);
    cursor = std::move(c);
  }
  co_return tools;
}

asio::awaitable<Status> start_steps(McpServerHandle h) {
  if (h.transport == "http") {
    if (auto twice = duplicate_header_name(h.entry)) co_return fail("the header " + *twice + " is given twice");
  } else {
    auto started = co_await start_process(h);
    if (!started) co_return started;
  }
  bj::object capabilities;
  capabilities["tools"] = bj::object();
  bj::object init;
  init["protocolVersion"] = kProtocolVersion;
  init["capabilities"] = std::move(capabilities);
  init["clientInfo"] = mcp_client_info();
  std::string method = "initialize";
  auto answer = co_await mcp_request(h, std::move(method), std::move(init), h.timings.initialize);
  if (!answer) co_return fail(answer.error());
  bj::object initialized;
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "notifications/initialized";
  initialized["params"] = bj::object();
  auto sent = co_await send_mcp_notification(h, std::move(initialized));
  if (!sent) co_return fail(sent.error());
  if (!*sent) co_return fail("MCP notifications/initialized timed out");
  auto tools = co_await list_tools(h);
  if (!tools) co_return fail(tools.error());
  {
    std::lock_guard lock(h.shared->status_mutex);
    h.shared->status.tools = std::move(*tools);
  }
  if (h.shared->notifier) h.shared->notifier();
  if (!h.stopping()) set_mcp_server_status(h, "ready", std::nullopt);
  co_return Status{};
}

}  // namespace

asio::awaitable<McpAnswer> mcp_request(McpServerHandle h, std::string method, bj::value params,
                                       std::chrono::milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const auto id = static_cast<std::int64_t>(h.shared->next_id.fetch_add(1));
  bj::object request;
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  Exchange out;
  if (h.transport == "http") {
    out = co_await read_mcp_http_answer(h, id, std::move(request), deadline);
  } else {
    out = co_await stdio_exchange(h, id, std::move(request), deadline);
  }
  if (out.timed_out) {
    if (out.cancel && method != "initialize") send_mcp_cancel(h, id, "timeout");
    co_return fail("MCP " + method + " timed out");
  }
  co_return std::move(out.answer);
}

asio::awaitable<void> mcp_stdio_client_start(McpServerHandle h) {
  auto outcome = co_await start_steps(h);
  if (outcome) co_return;
  set_mcp_server_status(h, "error", outcome.error());
  co_await stop_mcp_client(h);
}

asio::awaitable<void> close_mcp_client(McpServerHandle h) {
  h.shared->stopping.store(true);
  fail_pending(*h.shared, kConnectionClosed);
  co_await stop_mcp_client(h);
  set_mcp_server_status(h, "closed", std::nullopt);
}

std::shared_ptr<TakenChild> take_child_for_exit(const McpServerHandle& h) {
  h.shared->stopping.store(true);
  std::unique_lock lock(h.shared->child_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !h.shared->child) return nullptr;
  return std::make_shared<TakenChild>(TakenChild{std::move(h.shared->child)});
}

void end_taken_children(std::vector<std::shared_ptr<TakenChild>> children, std::chrono::milliseconds grace) {
  // No console helper here: the child leads its own process group, and
  // SIGKILL to the group ends it with everything it started.
  const auto until = steady_clock::now() + grace;
  for (auto& t : children)
    if (t && t->child) (void)t->child->kill_tree(SIGKILL);
  for (auto& t : children) {
    if (!t || !t->child) continue;
    const auto now = steady_clock::now();
    const auto left = until > now ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                                  : std::chrono::milliseconds::zero();
    if (!t->child->wait_for(left)) (void)t->child->kill_tree(SIGKILL);
  }
}

void route_mcp_response(const McpServerHandle& h, const bj::value& message) {
  if (!message.is_object()) return;
  const auto& o = message.get_object();
  if (o.contains("method")) {
    answer_mcp_server_request(h, message);
    return;
  }
  auto id = integer_id(o.if_contains("id"));
  if (!id) return;
  auto waiter = take_pending(*h.shared, *id);
  if (!waiter) return;
  if (const auto* error = o.if_contains("error")) {
    waiter->send(fail(rpc_error_text(*error)));
    return;
  }
  const auto* result = o.if_contains("result");
  waiter->send(result ? *result : bj::value(nullptr));
}

void answer_mcp_server_request(const McpServerHandle& h, const bj::value& message) {
  if (!message.is_object()) return;
  const auto& o = message.get_object();
  const auto* id = o.if_contains("id");
  if (!id || id->is_null()) return;
  bj::object reply;
  reply["jsonrpc"] = "2.0";
  reply["id"] = *id;
  const auto* method = o.if_contains("method");
  if (method && method->is_string() && method->get_string() == "ping") {
    reply["result"] = bj::object();
  } else {
    bj::object error;
    error["code"] = -32601;
    error["message"] = "Method not found";
    reply["error"] = std::move(error);
  }
  send_detached(h, std::move(reply));
}

}  // namespace cvn::mcp
