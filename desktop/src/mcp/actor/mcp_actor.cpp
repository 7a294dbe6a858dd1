#include "mcp/actor/mcp_actor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <limits>
#include <set>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "mcp/actor/mcp_actor_state.hpp"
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
using namespace actor_detail;
using K = McpCallError::Kind;
using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;
using std::chrono::milliseconds;

namespace actor_detail {

Sent try_send_command(const std::shared_ptr<Inbox>& inbox, Command c) {
  bool wake;
  {
    std::lock_guard lock(inbox->mu);
    if (inbox->actor_gone) return Sent::closed;
    if (inbox->mailbox.size() >= kChannelPlaces) return Sent::full;
    inbox->mailbox.push_back(std::move(c));
    wake = inbox->take_wake();
  }
  if (wake) inbox->wake_actor();
  return Sent::ok;
}

bool try_send_event(const std::shared_ptr<Inbox>& inbox, Event e) {
  bool wake;
  {
    std::lock_guard lock(inbox->mu);
    if (inbox->actor_gone || inbox->events.size() >= kChannelPlaces) return false;
    inbox->events.push_back(std::move(e));
    wake = inbox->take_wake();
  }
  if (wake) inbox->wake_actor();
  return true;
}

asio::awaitable<void> send_event(std::shared_ptr<Inbox> inbox, Event e) {
  bool wake = false;
  co_await rt::detail::wait_until(inbox, [&] {
    if (inbox->actor_gone) return true;
    if (inbox->events.size() >= kChannelPlaces) return false;
    inbox->events.push_back(std::move(e));
    wake = inbox->take_wake();
    return true;
  });
  if (wake) inbox->wake_actor();
}

HandleCore::~HandleCore() {
  bool wake;
  {
    std::lock_guard lock(shared->inbox->mu);
    shared->inbox->callers_gone = true;
    wake = shared->inbox->take_wake();
  }
  if (wake) shared->inbox->wake_actor();
}

}  // namespace actor_detail

namespace {

constexpr std::string_view kOfferedVersion = "2025-11-25";
constexpr std::array<std::string_view, 4> kAcceptedVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::size_t kMaxInFlight = 4;
constexpr std::size_t kMaxQueued = 64;
constexpr std::size_t kStderrTail = 8192;
constexpr std::size_t kMaxPages = 20;
constexpr std::size_t kMaxTools = 512;
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

McpCallError err(K k, std::string text = {}) { return McpCallError::of(k, std::move(text)); }

milliseconds left_until(McpInstant deadline) {
  const auto now = Clock::now();
  return deadline > now ? std::chrono::ceil<milliseconds>(deadline - now) : milliseconds::zero();
}

asio::awaitable<Result<std::vector<std::string>>> system_resolve(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [ec, results] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec.message());
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.endpoint().address().to_string());
  co_return out;
}

struct StdioTransport {
  std::shared_ptr<os::Child> child;
  std::shared_ptr<Descriptor> input;
};

struct HttpTransport {
  std::shared_ptr<net::HttpClient> client;
  std::string address;
  std::map<std::string, std::string> headers;
  std::optional<std::string> session;
  std::string version = std::string(kOfferedVersion);
  std::vector<std::string> pinned;
};

using Transport = std::variant<std::monostate, StdioTransport, HttpTransport>;

struct Pending {
  bj::value message;  // HTTP only: for the one resend after a lost session
  McpInstant deadline;
  McpInstant cap;
  McpInstant sent;
  std::optional<rt::OneshotSender<McpOutcome>> reply;
  std::optional<rt::CancelToken> http_task;
  bool probe = false;
  bool retried = false;
  bool indexed = false;
  std::optional<std::string> sent_session;
};

std::shared_ptr<Descriptor> adopt_fd(asio::any_io_executor ex, int fd) {
  if (fd < 0) return nullptr;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return std::make_shared<Descriptor>(ex, own);
}

asio::awaitable<void> read_server_stdout(std::shared_ptr<Descriptor> out, std::uint64_t generation,
                                         std::shared_ptr<Inbox> inbox) {
  std::string line;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await out->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) break;
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const auto take = nl == std::string_view::npos ? chunk.size() : nl + 1;
      line.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      // 4 MiB with the line feed; a longer line is refused as soon as it is.
      if (line.size() > kMaxMcpMessageBytes || (nl == std::string_view::npos && line.size() == kMaxMcpMessageBytes)) {
        {
          Event event = EvTooLarge{generation};
          co_await send_event(inbox, std::move(event));
        }
        co_return;
      }
      if (nl == std::string_view::npos) break;
      if (auto parsed = json::parse(std::string_view(line).substr(0, line.size() - 1))) {
        Event event = EvMessage{std::move(*parsed), generation};
        co_await send_event(inbox, std::move(event));
      }
      line.clear();
      std::lock_guard lock(inbox->mu);
      if (inbox->actor_gone) co_return;
    }
  }
  {
    Event event = EvClosed{generation};
    co_await send_event(inbox, std::move(event));
  }
}

asio::awaitable<void> read_server_stderr(std::shared_ptr<Descriptor> err_pipe, std::shared_ptr<Inbox> inbox) {
  std::array<char, 4096> buf;
  for (;;) {
    auto [ec, n] = co_await err_pipe->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return;
    {
      std::lock_guard lock(inbox->mu);
      if (inbox->actor_gone) co_return;
    }
    {
      Event event = EvStderr{std::string(buf.data(), n)};
      co_await send_event(inbox, std::move(event));
    }
  }
}

asio::awaitable<void> run_mcp_http_message(McpPost post) { (void)co_await post_mcp_actor_message(std::move(post)); }

asio::awaitable<void> run_mcp_http_request(std::int64_t id, McpPost post, std::shared_ptr<Inbox> inbox) {
  auto sent_session = post.session;
  auto outcome = co_await post_mcp_actor_message(std::move(post));
  if (outcome.cancelled) co_return;
  {
    Event event = EvHttpOutcome{id, std::move(sent_session), std::move(outcome)};
    co_await send_event(std::move(inbox), std::move(event));
  }
}

// The header a POST would carry twice (case aside), or none.
std::optional<std::string> repeated_header(const std::map<std::string, std::string>& headers) {
  std::vector<std::string> seen{"content-type", "accept", "mcp-protocol-version", "mcp-session-id"};
  for (const auto& [name, value] : headers) {
    const auto lower = common::ascii_lower(name);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return name;
    seen.push_back(lower);
  }
  return std::nullopt;
}

class Actor : public std::enable_shared_from_this<Actor> {
 public:
  Actor(asio::any_io_executor strand, asio::any_io_executor base, McpServerConfig config, McpConnectionLimits limits,
        std::shared_ptr<ActorShared> shared)
      : ex_(std::move(strand)),
        base_(std::move(base)),
        config_(std::move(config)),
        limits_(std::move(limits)),
        shared_(std::move(shared)) {
    inbox_ = shared_->inbox;
    if (const auto* s = std::get_if<McpStdioLaunch>(&config_.transport)) {
      health_.jitter_seed = mcp_jitter_seed(stdio_launch_identity(s->command, s->args));
      health_.idle_stop = true;
    } else {
      health_.jitter_seed = mcp_jitter_seed(std::get<McpHttpServer>(config_.transport).address);
    }
    tools_ = std::make_shared<const std::vector<McpToolInfo>>();
  }

  asio::awaitable<void> run();
  // Ends the actor's current sleep; runs on its strand.
  void wake() { wake_timer_.cancel(); }

 private:
  // ---- clocks
  std::int64_t now_ms() const {
    return add_saturating(static_cast<std::int64_t>(common::now_unix_millis()), limits_.clock_offset_ms->load());
  }
  bool stdio() const { return std::holds_alternative<McpStdioLaunch>(config_.transport); }
  bool installing() const { return stdio() && std::get<McpStdioLaunch>(config_.transport).installing; }

  std::int64_t next_id() {
    const auto id = next_id_;
    if (next_id_ < std::numeric_limits<std::int64_t>::max()) ++next_id_;
    return id;
  }

  // ---- health
  asio::awaitable<void> feed(McpHealthEvent e) {
    auto effects = apply_health_event(health_, e);
    co_await carry_out(std::move(effects));
  }
  asio::awaitable<void> carry_out(std::vector<McpHealthEffect> effects);
  void publish();

  // ---- requests
  asio::awaitable<void> on_request(CmdRequest r, bool from_mailbox);
  asio::awaitable<void> on_cancel(CmdCancel c);
  asio::awaitable<void> on_ensure_started(CmdEnsureStarted c);
  asio::awaitable<void> start_server();
  asio::awaitable<void> list_for_caller(CmdRequest r);
  void finish(std::int64_t id, Pending& p, McpOutcome outcome);
  std::optional<Pending> take_pending(std::int64_t id);
  asio::awaitable<void> sort_queue();

  // ---- events
  asio::awaitable<void> on_event(Event e);
  asio::awaitable<void> on_message(bj::value message);
  asio::awaitable<void> on_http_outcome(EvHttpOutcome o);
  asio::awaitable<void> on_request_timer();
  void on_stderr(std::string_view text);
  void drain_pending(McpCallError e);
  void fail_queued();

  // ---- set-up
  asio::awaitable<void> connect_mcp_server();
  asio::awaitable<std::optional<McpCallError>> open_transport(McpInstant deadline);
  asio::awaitable<std::optional<McpCallError>> check_registry_address(const McpHttpServer& server,
                                                                      McpInstant deadline);
  asio::awaitable<std::optional<McpCallError>> handshake(McpInstant deadline);
  asio::awaitable<McpOutcome> setup_request(std::string method, bj::value params, McpInstant deadline);
  asio::awaitable<std::optional<McpCallError>> list_mcp_tools();

  // ---- transport
  bj::object request_message(std::int64_t id, const std::string& method, bj::value params) const;
  asio::awaitable<Status> send_pending_request(std::int64_t id);
  asio::awaitable<Status> send_notification(bj::object message);
  asio::awaitable<Status> write_line(const bj::value& message, McpInstant deadline);
  asio::awaitable<void> shutdown_transport();
  McpPost http_post(const HttpTransport& t, bj::value message, milliseconds time_left) const;

  // ---- the loop's wait
  enum Source { kMailbox, kEvents, kRequestTimer, kQueueTimer, kSettleTimer, kRestartTimer, kTick, kSources };
  asio::awaitable<Source> next_source();
  asio::awaitable<std::optional<Event>> next_event_until(McpInstant deadline);
  // Sleeps until `until` or until input comes (an event; with `mailbox`, a command too).
  asio::awaitable<void> sleep_for_input(McpInstant until, bool mailbox);
  std::optional<McpInstant> earliest_queue_deadline() const;

  asio::any_io_executor ex_;    // the actor's strand
  asio::any_io_executor base_;  // its helpers' tasks: readers, posts
  asio::steady_timer wake_timer_{ex_};
  McpServerConfig config_;
  McpConnectionLimits limits_;
  std::shared_ptr<ActorShared> shared_;
  std::shared_ptr<Inbox> inbox_;

  Transport transport_;
  std::uint64_t generation_ = 0;
  std::int64_t next_id_ = 1;
  std::unordered_map<std::int64_t, Pending> pending_;
  std::set<std::pair<McpInstant, std::int64_t>> index_;
  std::deque<CmdRequest> queue_;
  McpToolList tools_;
  std::string stderr_tail_;
  std::optional<McpInstant> list_mark_;
  std::optional<McpInstant> restart_at_;
  McpInstant tick_at_;
  std::optional<McpCallError> last_start_error_;
  McpConnectionHealth health_;
  std::string protocol_version_;
  std::size_t rotation_ = 0;
  bool ended_ = false;
};

void Actor::publish() {
  McpStatusSnapshot s;
  s.state = health_.state;
  s.server_id = config_.id;
  s.tools = tools_;
  if (!stderr_tail_.empty()) s.text = stderr_tail_;
  s.protocol_version = protocol_version_;
  {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = std::move(s);
  }
  if (shared_->on_change) shared_->on_change();
}

asio::awaitable<void> Actor::carry_out(std::vector<McpHealthEffect> effects) {
  for (const auto& fx : effects) {
    switch (fx.kind) {
      case McpHealthEffect::Kind::Start: co_await connect_mcp_server(); break;
      case McpHealthEffect::Kind::Stop: co_await shutdown_transport(); break;
      case McpHealthEffect::Kind::WakeAt: {
        const auto delta = std::max<std::int64_t>(0, fx.at - now_ms());
        restart_at_ = Clock::now() + milliseconds(delta);
        break;
      }
      case McpHealthEffect::Kind::StateChanged: publish(); break;
    }
  }
}

bj::object Actor::request_message(std::int64_t id, const std::string& method, bj::value params) const {
  bj::object m;
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = method;
  m["params"] = std::move(params);
  return m;
}

McpPost Actor::http_post(const HttpTransport& t, bj::value message, milliseconds time_left) const {
  McpPost p;
  p.client = t.client;
  p.address = t.address;
  p.headers = t.headers;
  p.session = t.session;
  p.protocol_version = t.version;
  p.message = std::move(message);
  p.time_left = time_left;
  p.pinned_addresses = t.pinned;
  const auto gen = generation_;
  p.forward = [inbox = inbox_, gen](bj::value m) { (void)try_send_event(inbox, EvMessage{std::move(m), gen}); };
  return p;
}

// ------------------------------------------------------------ transport

asio::awaitable<Status> Actor::write_line(const bj::value& message, McpInstant deadline) {
  auto* t = std::get_if<StdioTransport>(&transport_);
  if (!t || !t->input) co_return fail("not connected");
  auto input = t->input;
  std::string line = json::dump(message);
  line.push_back('\n');
  const auto limit = std::min(limits_.write, left_until(deadline));
  boost::system::error_code ec;
  input->non_blocking(true, ec);
  // Most lines fit the pipe at once; only the rest waits, within the limit.
  const auto sent = ec ? 0 : input->write_some(asio::buffer(line), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return fail(ec.message());
  if (sent == line.size()) co_return ok();
  line.erase(0, sent);
  bool timed_out = limit.count() <= 0;
  if (!timed_out) {
    auto write = [](std::shared_ptr<Descriptor> d, std::string text) -> asio::awaitable<boost::system::error_code> {
      auto [e, n] = co_await asio::async_write(*d, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      (void)n;
      co_return e;
    };
    auto r = co_await rt::with_timeout(limit, write(input, std::move(line)));
    if (r && *r) co_return fail(r->message());
    timed_out = !r;
  }
  if (!timed_out) co_return ok();
  log::write("plugins", "a server stopped reading its input; stopping it");
  co_await shutdown_transport();
  co_return fail("the server stopped reading its input");
}

asio::awaitable<Status> Actor::send_notification(bj::object message) {
  if (std::holds_alternative<StdioTransport>(transport_))
    co_return co_await write_line(message, Clock::now() + limits_.write);
  if (const auto* t = std::get_if<HttpTransport>(&transport_)) {
    rt::spawn(base_, run_mcp_http_message(http_post(*t, std::move(message), limits_.write)), "mcp notice");
    co_return ok();
  }
  co_return fail("not connected");
}

asio::awaitable<Status> Actor::send_pending_request(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) co_return ok();
  if (std::holds_alternative<StdioTransport>(transport_)) {
    auto message = std::move(it->second.message);
    it->second.message = nullptr;
    const auto deadline = it->second.deadline;
    co_return co_await write_line(message, deadline);
  }
  if (auto* t = std::get_if<HttpTransport>(&transport_)) {
    auto& p = it->second;
    if (p.http_task) p.http_task->cancel();
    rt::CancelToken task;
    p.http_task = task;
    p.sent_session = t->session;
    auto post = http_post(*t, p.message, left_until(p.cap));
    post.cancel = task;
    rt::spawn(base_, run_mcp_http_request(id, std::move(post), inbox_), "mcp request");
    co_return ok();
  }
  co_return fail("not connected");
}

asio::awaitable<void> Actor::shutdown_transport() {
  for (auto& [id, p] : pending_)
    if (p.http_task) p.http_task->cancel();
  auto taken = std::exchange(transport_, std::monostate{});
  if (auto* s = std::get_if<StdioTransport>(&taken)) {
    if (s->child) {
      auto child = s->child;
      (void)child->kill_tree(SIGKILL);
      auto reap = [child] { (void)child->wait(); };
      co_await rt::run_blocking(std::move(reap));
    }
    if (s->input) {
      boost::system::error_code ec;
      s->input->close(ec);
    }
  } else if (auto* h = std::get_if<HttpTransport>(&taken); h && h->session) {
    net::Headers headers;
    headers.add("Mcp-Session-Id", *h->session);
    headers.add("MCP-Protocol-Version", h->version);
    for (const auto& [name, value] : h->headers) headers.add(name, value);
    auto options = net::RequestOptions().with_total_timeout(limits_.session_close);
    if (!h->pinned.empty()) options.with_pinned_addresses(h->pinned).with_proxy("");
    auto client = h->client;
    net::Request request("DELETE", h->address, std::move(headers));
    (void)co_await client->send(std::move(request), std::move(options));
  }
}

// ------------------------------------------------------------ set-up

asio::awaitable<std::optional<McpCallError>> Actor::check_registry_address(const McpHttpServer& server,
                                                                           McpInstant deadline) {
  const auto& address = server.address;
  const auto url = boost::urls::parse_uri(address);
  const std::string scheme = url ? common::ascii_lower(url->scheme()) : std::string();
  const auto host = url_host(address);
  std::uint16_t port = 443;
  if (url && url->has_port()) {
    port = url->port_number();
  } else if (scheme == "http") {
    port = 80;
  }
  const bool test_origin = host && limits_.guard.is_test_origin(scheme, *host, port);
  if (!host || !(is_https_address(address) || test_origin))
    co_return err(K::ConnectionFailed, "a registry plugin must use an https address");
  const auto limit = std::min(limits_.address_lookup, left_until(deadline));
  auto resolver = limits_.resolver ? limits_.resolver : McpResolver(system_resolve);
  auto looked = co_await rt::with_timeout(limit, resolver(*host, port));
  if (!looked || !*looked) co_return err(K::ConnectionFailed, "its address could not be looked up");
  const auto& addresses = **looked;
  if (addresses.empty()) co_return err(K::ConnectionFailed, "its address is not a public one");
  for (const auto& a : addresses)
    if (!plugins::is_allowed_outbound_ip(a, false) && !limits_.guard.is_test_origin(scheme, a, port))
      co_return err(K::ConnectionFailed, "its address is not a public one");
  std::get<HttpTransport>(transport_).pinned = addresses;
  co_return std::nullopt;
}

asio::awaitable<std::optional<McpCallError>> Actor::open_transport(McpInstant deadline) {
  if (const auto* s = std::get_if<McpStdioLaunch>(&config_.transport)) {
    os::ProcessOptions o;
    o.argv.push_back(s->command);
    o.argv.insert(o.argv.end(), s->args.begin(), s->args.end());
    o.set_env = s->env;
    o.in = o.out = o.err = os::Stdio::pipe;
    o.own_group = true;
    // A server that closes its input must fail the write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    auto spawned = limits_.launcher ? limits_.launcher(o) : os::spawn(o);
    if (!spawned) co_return err(K::ConnectionFailed, spawned.error());
    auto child = std::make_shared<os::Child>(std::move(*spawned));
    auto out = adopt_fd(base_, child->stdout_fd());
    auto in = adopt_fd(ex_, child->stdin_fd());
    auto errp = adopt_fd(base_, child->stderr_fd());
    child->close_stdin();
    ++generation_;
    transport_ = StdioTransport{child, in};
    if (!out || !in) co_return err(K::ConnectionFailed, "the server's pipes could not be opened");
    rt::spawn(base_, read_server_stdout(out, generation_, inbox_), "mcp stdout");
    if (errp) rt::spawn(base_, read_server_stderr(errp, inbox_), "mcp stderr");
    co_return std::nullopt;
  }
  const auto& server = std::get<McpHttpServer>(config_.transport);
  HttpTransport t;
  t.address = server.address;
  t.headers = server.headers;
  transport_ = std::move(t);
  if (server.registry)
    if (auto refused = co_await check_registry_address(server, deadline)) co_return refused;
  if (auto twice = repeated_header(server.headers))
    co_return err(K::ConnectionFailed, "the header " + *twice + " is given twice");
  net::ClientSettings settings;
  settings.connect_timeout = limits_.http_client;
  settings.max_redirects = 0;
  if (server.registry) settings.proxy = "";
  std::get<HttpTransport>(transport_).client = std::make_shared<net::HttpClient>(base_, settings);
  co_return std::nullopt;
}

asio::awaitable<McpOutcome> Actor::setup_request(std::string method, bj::value params, McpInstant deadline) {
  const auto id = next_id();
  auto message = request_message(id, method, std::move(params));
  if (auto* t = std::get_if<HttpTransport>(&transport_)) {
    auto post = http_post(*t, std::move(message), left_until(deadline));
    auto out = co_await post_mcp_actor_message(std::move(post));
    if (out.session)
      if (auto* now = std::get_if<HttpTransport>(&transport_)) now->session = out.session;
    co_return std::move(out.result);
  }
  auto [tx, rx] = rt::make_oneshot<McpOutcome>();
  Pending p;
  p.deadline = p.cap = deadline;
  p.sent = Clock::now();
  p.reply.emplace(std::move(tx));
  pending_.insert_or_assign(id, std::move(p));
  if (auto w = co_await write_line(message, deadline); !w) {
    pending_.erase(id);
    co_return err(K::ConnectionFailed, w.error());
  }
  for (;;) {
    if (auto v = rx.try_recv()) co_return std::move(*v);
    if (!pending_.contains(id)) co_return err(K::Disconnected);
    if (Clock::now() >= deadline) {
      pending_.erase(id);
      if (method != "initialize") {
        bj::object params2;
        params2["requestId"] = id;
        params2["reason"] = "timeout";
        bj::object cancel;
        cancel["jsonrpc"] = "2.0";
        cancel["method"] = "notifications/cancelled";
        cancel["params"] = std::move(params2);
        (void)co_await send_notification(std::move(cancel));
      }
      co_return err(K::Timeout);
    }
    if (auto e = co_await next_event_until(deadline)) co_await on_event(std::move(*e));
  }
}

asio::awaitable<std::optional<McpCallError>> Actor::handshake(McpInstant deadline) {
  bj::object info;
  info["name"] = "corvane-os";
  info["version"] = "1.5.98";
  bj::object params;
  params["protocolVersion"] = kOfferedVersion;
  params["capabilities"] = bj::object();
  params["clientInfo"] = std::move(info);
  std::string method = "initialize";
  auto answer = co_await setup_request(std::move(method), std::move(params), deadline);
  if (auto* e = std::get_if<McpCallError>(&answer)) co_return *e;
  std::string version;
  if (const auto& v = std::get<bj::value>(answer); v.is_object())
    if (const auto* pv = v.get_object().if_contains("protocolVersion"); pv && pv->is_string())
      version = pv->get_string();
  if (std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) == kAcceptedVersions.end())
    co_return err(K::NotMcp, "the server speaks MCP " + version + ", which this app does not");
  protocol_version_ = version;
  bj::object initialized;
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "notifications/initialized";
  if (auto* t = std::get_if<HttpTransport>(&transport_)) {
    t->version = version;
    auto out = co_await post_mcp_actor_message(http_post(*t, std::move(initialized), limits_.write));
    if (auto* e = std::get_if<McpCallError>(&out.result)) co_return *e;
    co_return std::nullopt;
  }
  if (auto w = co_await write_line(initialized, Clock::now() + limits_.write); !w)
    co_return err(K::ConnectionFailed, w.error());
  co_return std::nullopt;
}

asio::awaitable<std::optional<McpCallError>> Actor::list_mcp_tools() {
  const auto listing_deadline = Clock::now() + limits_.list_total;
  std::vector<McpToolInfo> tools;
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  std::size_t total = 0;
  for (std::size_t page = 0; page < kMaxPages; ++page) {
    const auto deadline = std::min(listing_deadline, Clock::now() + limits_.list_page);
    bj::object params;
    if (cursor) params["cursor"] = *cursor;
    std::string method = "tools/list";
    auto answer = co_await setup_request(std::move(method), std::move(params), deadline);
    if (auto* e = std::get_if<McpCallError>(&answer)) co_return *e;
    const auto& result = std::get<bj::value>(answer);
    const auto size = json::dump(result).size();
    total = total > SIZE_MAX - size ? SIZE_MAX : total + size;
    if (total > kMaxListBytes) co_return err(K::NotMcp, "the tool list is over 16 MiB");
    if (!result.is_object()) break;
    const auto& o = result.get_object();
    if (const auto* items = o.if_contains("tools"); items && items->is_array())
      for (const auto& item : items->get_array()) {
        if (tools.size() >= kMaxTools) break;
        if (auto tool = parse_mcp_tool(item)) tools.push_back(std::move(*tool));
      }
    const auto* next = o.if_contains("nextCursor");
    if (tools.size() >= kMaxTools || !next || !next->is_string() || next->get_string().empty()) break;
    std::string c(next->get_string());
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) break;
    seen.push_back(c);
    cursor = std::move(c);
  }
  tools_ = std::make_shared<const std::vector<McpToolInfo>>(std::move(tools));
  publish();
  co_return std::nullopt;
}

asio::awaitable<void> Actor::connect_mcp_server() {
  const auto deadline = Clock::now() + (installing() ? limits_.long_start : limits_.start);
  auto failure = co_await open_transport(deadline);
  if (!failure) failure = co_await handshake(deadline);
  if (!failure) {
    {
      McpHealthEvent event = health::Started{now_ms()};
      co_await feed(std::move(event));
    }
    if (std::holds_alternative<McpReady>(health_.state))
      if (auto listed = co_await list_mcp_tools())
        log::write("plugins", "the first tool list failed: {}", mcp_error_text(*listed));
    co_return;
  }
  last_start_error_ = *failure;
  co_await shutdown_transport();
  {
    McpHealthEvent event = health::StartFailed{mcp_error_text(*failure), now_ms()};
    co_await feed(std::move(event));
  }
}

asio::awaitable<void> Actor::start_server() {
  last_start_error_.reset();
  {
    McpHealthEvent event = health::StartRequested{installing(), now_ms()};
    co_await feed(std::move(event));
  }
}

// ------------------------------------------------------------ requests

std::optional<Pending> Actor::take_pending(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  auto p = std::move(it->second);
  pending_.erase(it);
  if (p.indexed) index_.erase({p.deadline, id});
  return p;
}

void Actor::finish(std::int64_t, Pending& p, McpOutcome outcome) {
  if (p.reply) p.reply->send(std::move(outcome));
}

asio::awaitable<void> Actor::list_for_caller(CmdRequest r) {
  // A listing is answered whole: every page fetched, the snapshot published.
  auto failed = co_await list_mcp_tools();
  if (failed) {
    r.reply.send(*failed);
    {
      McpHealthEvent event = health_event_for_outcome(McpOutcome(*failed), now_ms());
      co_await feed(std::move(event));
    }
    co_return;
  }
  bj::array tools;
  for (const auto& t : *tools_) {
    bj::object o;
    o["name"] = t.name;
    o["description"] = t.description;
    o["inputSchema"] = t.input_schema;
    o["annotations"] = t.annotations;
    if (t.title) o["title"] = *t.title;
    tools.push_back(std::move(o));
  }
  bj::object result;
  result["tools"] = std::move(tools);
  r.reply.send(bj::value(std::move(result)));
  {
    McpHealthEvent event = health::Succeeded{now_ms()};
    co_await feed(std::move(event));
  }
}

asio::awaitable<void> Actor::on_request(CmdRequest r, bool from_mailbox) {
  if (from_mailbox) {
    if (Clock::now() >= r.deadline) {
      r.reply.send(err(K::Timeout));
      co_return;
    }
    if (pending_.size() >= kMaxInFlight || !queue_.empty()) {
      if (queue_.size() >= kMaxQueued) {
        r.reply.send(err(K::Busy));
      } else {
        queue_.push_back(std::move(r));
      }
      co_return;
    }
  }
  const auto before_state = health_.state.index();
  const auto before_probe = health_.probe_ms;
  const auto* half_before = std::get_if<McpHalfOpen>(&health_.state);
  const bool probe_was_out = half_before && half_before->probe;
  const auto admission = admit_mcp_request(health_, now_ms());
  switch (admission.kind) {
    case McpAdmission::Kind::Go: break;
    case McpAdmission::Kind::NeedsStart:
      co_await start_server();
      if (!std::holds_alternative<McpReady>(health_.state)) {
        r.reply.send(last_start_error_ ? *last_start_error_ : err(K::ConnectionFailed, "the plugin did not start"));
        co_return;
      }
      break;
    case McpAdmission::Kind::WaitUntil: r.reply.send(err(K::Paused)); co_return;
    case McpAdmission::Kind::Refused: r.reply.send(err(K::ConnectionFailed, admission.text)); co_return;
  }
  const auto* half = std::get_if<McpHalfOpen>(&health_.state);
  const bool probe = half && half->probe && (!probe_was_out || health_.probe_ms != before_probe);
  if (probe && (health_.state.index() != before_state || !probe_was_out)) publish();
  if (Clock::now() >= r.deadline || r.reply.is_closed()) {
    r.reply.send(err(K::Timeout));
    if (probe) {
    McpHealthEvent event = health::ProbeReleased{};
    co_await feed(std::move(event));
  }
    co_return;
  }
  if (r.method == "tools/list") {
    r.ack.send(next_id());
    co_await list_for_caller(std::move(r));
    co_return;
  }
  const auto id = next_id();
  r.ack.send(id);
  if (r.method == "tools/call" && r.params.is_object()) {
    bj::object meta;
    meta["progressToken"] = id;
    r.params.get_object()["_meta"] = std::move(meta);
  }
  const auto now = Clock::now();
  Pending p;
  p.deadline = r.deadline;
  p.cap = std::max(r.deadline, std::min(r.latest, now + limits_.progress_cap));
  p.sent = now;
  p.probe = probe;
  p.indexed = true;
  p.reply.emplace(std::move(r.reply));
  p.message = request_message(id, r.method, std::move(r.params));
  index_.insert({p.deadline, id});
  pending_.insert_or_assign(id, std::move(p));
  auto sent = co_await send_pending_request(id);
  if (!sent) {
    if (auto taken = take_pending(id)) finish(id, *taken, err(K::ConnectionFailed, sent.error()));
    {
      McpHealthEvent event = health::Failed{now_ms()};
      co_await feed(std::move(event));
    }
  }
}

asio::awaitable<void> Actor::on_cancel(CmdCancel c) {
  auto p = take_pending(c.id);
  if (!p) co_return;
  if (p->http_task) p->http_task->cancel();
  finish(c.id, *p, err(K::Stopped));
  bj::object params;
  params["requestId"] = c.id;
  params["reason"] = c.reason;
  bj::object cancel;
  cancel["jsonrpc"] = "2.0";
  cancel["method"] = "notifications/cancelled";
  cancel["params"] = std::move(params);
  (void)co_await send_notification(std::move(cancel));
  if (c.reason == "timeout") {
    {
      McpHealthEvent event = health::TimedOut{now_ms()};
      co_await feed(std::move(event));
    }
  } else if (p->probe) {
    {
      McpHealthEvent event = health::ProbeReleased{};
      co_await feed(std::move(event));
    }
  }
}

asio::awaitable<void> Actor::on_ensure_started(CmdEnsureStarted c) {
  const auto& s = health_.state;
  if (std::holds_alternative<McpReady>(s) || std::holds_alternative<McpOpen>(s) ||
      std::holds_alternative<McpHalfOpen>(s)) {
    c.reply.send(bj::value(nullptr));
    co_return;
  }
  if (const auto* b = std::get_if<McpBackoff>(&s); b && b->until_ms > now_ms()) {
    c.reply.send(err(K::Paused));
    co_return;
  }
  if (std::holds_alternative<McpClosed>(s)) {
    c.reply.send(err(K::Disconnected));
    co_return;
  }
  const auto admission = admit_mcp_request(health_, now_ms());
  switch (admission.kind) {
    case McpAdmission::Kind::Go: c.reply.send(bj::value(nullptr)); co_return;
    case McpAdmission::Kind::WaitUntil: c.reply.send(err(K::Paused)); co_return;
    case McpAdmission::Kind::Refused: c.reply.send(err(K::ConnectionFailed, admission.text)); co_return;
    case McpAdmission::Kind::NeedsStart: break;
  }
  co_await start_server();
  if (std::holds_alternative<McpReady>(health_.state)) {
    c.reply.send(bj::value(nullptr));
  } else {
    c.reply.send(last_start_error_ ? *last_start_error_ : err(K::ConnectionFailed, "the plugin did not start"));
  }
}

asio::awaitable<void> Actor::sort_queue() {
  const auto now = Clock::now();
  std::deque<CmdRequest> expired, ready;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->deadline <= now) {
      expired.push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  while (!queue_.empty() && pending_.size() + ready.size() < kMaxInFlight) {
    ready.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  for (auto& r : expired) r.reply.send(err(K::Timeout));
  for (auto& r : ready) co_await on_request(std::move(r), false);
}

// ------------------------------------------------------------ events

void Actor::on_stderr(std::string_view text) {
  stderr_tail_.append(text);
  if (stderr_tail_.size() <= kStderrTail) return;
  std::size_t cut = stderr_tail_.size() - kStderrTail;
  while (cut < stderr_tail_.size() && (static_cast<unsigned char>(stderr_tail_[cut]) & 0xC0) == 0x80) ++cut;
  stderr_tail_.erase(0, cut);
}

void Actor::drain_pending(McpCallError e) {
  auto taken = std::exchange(pending_, {});
  index_.clear();
  for (auto& [id, p] : taken) {
    if (p.http_task) p.http_task->cancel();
    finish(id, p, e);
  }
}

void Actor::fail_queued() {
  for (auto& r : queue_) r.reply.send(err(K::Disconnected));
  queue_.clear();
}

asio::awaitable<void> Actor::on_message(bj::value message) {
  if (!message.is_object()) co_return;
  auto& o = message.get_object();
  const auto* method = o.if_contains("method");
  const bool has_method = method && method->is_string();
  const auto* id = o.if_contains("id");
  const bool has_id = id && !id->is_null();
  if (has_method && has_id) {
    bj::object reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    if (method->get_string() == "ping") {
      reply["result"] = bj::object();
    } else {
      bj::object e;
      e["code"] = -32601;
      e["message"] = "Method not found";
      reply["error"] = std::move(e);
    }
    (void)co_await send_notification(std::move(reply));
    co_return;
  }
  if (has_method) {
    if (method->get_string() == "notifications/progress") {
      boost::system::error_code missing;
      const auto* token = message.find_pointer("/params/progressToken", missing);
      const auto pid = integer_id(token);
      if (!pid) co_return;
      auto it = pending_.find(*pid);
      if (it == pending_.end()) co_return;
      auto& p = it->second;
      const auto moved = std::min({p.cap, p.deadline + limits_.progress_step, p.sent + limits_.progress_cap});
      if (moved > p.deadline) {
        if (p.indexed) {
          index_.erase({p.deadline, *pid});
          index_.insert({moved, *pid});
        }
        p.deadline = moved;
      }
    } else if (method->get_string() == "notifications/tools/list_changed") {
      list_mark_ = Clock::now();
    }
    co_return;
  }
  if (!has_id) co_return;
  const auto rid = integer_id(id);
  if (!rid) co_return;
  auto p = take_pending(*rid);
  if (!p) co_return;
  auto outcome = jsonrpc_response_outcome(message);
  const auto event = health_event_for_outcome(outcome, now_ms());
  auto effects = apply_health_event(health_, event);
  finish(*rid, *p, std::move(outcome));
  co_await carry_out(std::move(effects));
}

asio::awaitable<void> Actor::on_http_outcome(EvHttpOutcome o) {
  auto* t = std::get_if<HttpTransport>(&transport_);
  if (o.outcome.session && t) t->session = o.outcome.session;
  auto p = take_pending(o.id);
  if (!p) co_return;
  auto& result = o.outcome.result;
  const auto* e = std::get_if<McpCallError>(&result);
  if (e && e->kind == K::SessionEnded && !p->retried && !p->message.is_null()) {
    p->retried = true;
    bool renewed = true;
    if (t && t->session == o.sent_session) {
      t->session.reset();
      renewed = !(co_await handshake(Clock::now() + limits_.start));
    }
    if (renewed && Clock::now() < p->deadline) {
      const auto deadline = p->deadline;
      pending_.insert_or_assign(o.id, std::move(*p));
      index_.insert({deadline, o.id});
      auto sent = co_await send_pending_request(o.id);
      if (!sent)
        if (auto again = take_pending(o.id)) finish(o.id, *again, err(K::ConnectionFailed, sent.error()));
      co_return;
    }
  }
  const auto event = health_event_for_outcome(result, now_ms());
  auto effects = apply_health_event(health_, event);
  finish(o.id, *p, std::move(result));
  co_await carry_out(std::move(effects));
}

asio::awaitable<void> Actor::on_request_timer() {
  const auto now = Clock::now();
  std::vector<std::int64_t> due;
  for (const auto& [deadline, id] : index_) {
    if (deadline > now) break;
    due.push_back(id);
  }
  for (const auto id : due) {
    auto p = take_pending(id);
    if (!p) continue;
    if (p->http_task) p->http_task->cancel();
    finish(id, *p, err(K::Timeout));
    bj::object params;
    params["requestId"] = id;
    params["reason"] = "timeout";
    bj::object cancel;
    cancel["jsonrpc"] = "2.0";
    cancel["method"] = "notifications/cancelled";
    cancel["params"] = std::move(params);
    (void)co_await send_notification(std::move(cancel));
    {
      McpHealthEvent event = health::TimedOut{now_ms()};
      co_await feed(std::move(event));
    }
  }
}

asio::awaitable<void> Actor::on_event(Event e) {
  if (auto* m = std::get_if<EvMessage>(&e)) {
    co_await on_message(std::move(m->message));
  } else if (auto* s = std::get_if<EvStderr>(&e)) {
    on_stderr(s->text);
  } else if (auto* c = std::get_if<EvClosed>(&e)) {
    if (c->generation != generation_) co_return;
    if (std::holds_alternative<StdioTransport>(transport_)) co_await shutdown_transport();
    drain_pending(err(K::ConnectionFailed, "the server exited"));
    {
      McpHealthEvent event = health::Exited{now_ms()};
      co_await feed(std::move(event));
    }
  } else if (auto* big = std::get_if<EvTooLarge>(&e)) {
    if (big->generation != generation_) co_return;
    log::write("plugins", "a message over 4 MiB; stopping that server");
    drain_pending(err(K::NotMcp, "a message over 4 MiB"));
    auto effects = apply_health_event(health_, health::Failed{now_ms()});
    co_await shutdown_transport();
    co_await carry_out(std::move(effects));
  } else if (auto* h = std::get_if<EvHttpOutcome>(&e)) {
    co_await on_http_outcome(std::move(*h));
  }
}

// ------------------------------------------------------------ the loop

std::optional<McpInstant> Actor::earliest_queue_deadline() const {
  std::optional<McpInstant> out;
  for (const auto& r : queue_)
    if (!out || r.deadline < *out) out = r.deadline;
  return out;
}

asio::awaitable<std::optional<Event>> Actor::next_event_until(McpInstant deadline) {
  for (;;) {
    std::optional<Event> e;
    {
      std::lock_guard lock(inbox_->mu);
      if (!inbox_->events.empty()) {
        e.emplace(std::move(inbox_->events.front()));
        inbox_->events.pop_front();
      }
    }
    if (e) {
      inbox_->wake_all();  // a reader may wait for room
      co_return e;
    }
    if (deadline <= Clock::now()) co_return std::nullopt;
    co_await sleep_for_input(deadline, false);
  }
}

asio::awaitable<void> Actor::sleep_for_input(McpInstant until, bool mailbox) {
  {
    std::lock_guard lock(inbox_->mu);
    if (!inbox_->events.empty() || (mailbox && (!inbox_->mailbox.empty() || inbox_->callers_gone))) co_return;
    inbox_->actor_waiting = true;
  }
  wake_timer_.expires_at(until);
  (void)co_await wake_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(inbox_->mu);
  inbox_->actor_waiting = false;
}

asio::awaitable<Actor::Source> Actor::next_source() {
  for (;;) {
    const auto now = Clock::now();
    std::array<bool, kSources> ready{};
    {
      std::lock_guard lock(inbox_->mu);
      ready[kMailbox] = !inbox_->mailbox.empty() || inbox_->callers_gone;
      ready[kEvents] = !inbox_->events.empty();
    }
    const auto queue_deadline = earliest_queue_deadline();
    const auto settle_at = list_mark_ ? std::optional(*list_mark_ + limits_.list_settle) : std::nullopt;
    ready[kRequestTimer] = !index_.empty() && index_.begin()->first <= now;
    ready[kQueueTimer] = queue_deadline && *queue_deadline <= now;
    ready[kSettleTimer] = settle_at && *settle_at <= now;
    ready[kRestartTimer] = restart_at_ && *restart_at_ <= now;
    ready[kTick] = tick_at_ <= now;
    // Each round starts its look at the next source, so none starves the others.
    const auto start = rotation_++ % kSources;
    for (std::size_t i = 0; i < kSources; ++i) {
      const auto s = static_cast<Source>((start + i) % kSources);
      if (ready[s]) co_return s;
    }
    auto wake = tick_at_;
    if (!index_.empty()) wake = std::min(wake, index_.begin()->first);
    if (queue_deadline) wake = std::min(wake, *queue_deadline);
    if (settle_at) wake = std::min(wake, *settle_at);
    if (restart_at_) wake = std::min(wake, *restart_at_);
    co_await sleep_for_input(wake, true);
  }
}

asio::awaitable<void> Actor::run() {
  tick_at_ = Clock::now();
  while (!ended_) {
    co_await sort_queue();
    const auto source = co_await next_source();
    switch (source) {
      case kMailbox: {
        std::optional<Command> c;
        {
          std::lock_guard lock(inbox_->mu);
          if (!inbox_->mailbox.empty()) {
            c.emplace(std::move(inbox_->mailbox.front()));
            inbox_->mailbox.pop_front();
          }
        }
        if (!c) {  // every handle is gone
          drain_pending(err(K::Disconnected));
          fail_queued();
          co_await shutdown_transport();
          ended_ = true;
          break;
        }
        if (auto* r = std::get_if<CmdRequest>(&*c)) {
          co_await on_request(std::move(*r), true);
        } else if (auto* x = std::get_if<CmdCancel>(&*c)) {
          co_await on_cancel(std::move(*x));
        } else if (auto* s = std::get_if<CmdEnsureStarted>(&*c)) {
          co_await on_ensure_started(std::move(*s));
        } else if (auto* close = std::get_if<CmdClose>(&*c)) {
          {
            McpHealthEvent event = health::CloseRequested{};
            co_await feed(std::move(event));
          }
          drain_pending(err(K::Disconnected));
          fail_queued();
          co_await shutdown_transport();
          if (close->done) close->done();
          ended_ = true;
        }
        break;
      }
      case kEvents: {
        if (auto e = co_await next_event_until(Clock::now())) co_await on_event(std::move(*e));
        break;
      }
      case kRequestTimer: co_await on_request_timer(); break;
      case kQueueTimer: break;  // the next round's sort answers the expired ones
      case kSettleTimer:
        list_mark_.reset();
        if (std::holds_alternative<McpReady>(health_.state))
          if (auto failed = co_await list_mcp_tools())
            log::write("plugins", "a tool list refresh failed: {}", mcp_error_text(*failed));
        break;
      case kRestartTimer:
        restart_at_.reset();
        {
          McpHealthEvent event = health::Tick{now_ms()};
          co_await feed(std::move(event));
        }
        break;
      case kTick:
        tick_at_ = Clock::now() + limits_.tick;
        {
          McpHealthEvent event = health::Tick{now_ms()};
          co_await feed(std::move(event));
        }
        break;
      case kSources:
        break;
    }
  }
  std::deque<Command> left;
  {
    std::lock_guard lock(inbox_->mu);
    inbox_->actor_gone = true;
    left.swap(inbox_->mailbox);
    inbox_->events.clear();
  }
  inbox_->wake_all();
  for (auto& c : left) {
    if (auto* r = std::get_if<CmdRequest>(&c)) r->reply.send(err(K::Disconnected));
    if (auto* s = std::get_if<CmdEnsureStarted>(&c)) s->reply.send(err(K::Disconnected));
    if (auto* close = std::get_if<CmdClose>(&c); close && close->done) close->done();
  }
  shared_->stopped.cancel();
}

}  // namespace

McpConnectionLimits default_mcp_connection_limits() {
  McpConnectionLimits limits;
  limits.launcher = [](const os::ProcessOptions& o) { return os::spawn(o); };
  limits.resolver = system_resolve;
  return limits;
}

McpActorHandle open_mcp_transport(asio::any_io_executor executor, McpServerConfig config,
                                  std::function<void()> on_change, McpConnectionLimits limits) {
  auto shared = std::make_shared<ActorShared>();
  shared->on_change = std::move(on_change);
  shared->reply_grace = limits.reply_grace;
  shared->status.server_id = config.id;
  // One strand per actor: its state, its timers and its wake-ups never run at once.
  asio::any_io_executor strand = asio::make_strand(executor);
  auto actor = std::make_shared<Actor>(strand, executor, std::move(config), std::move(limits), shared);
  std::weak_ptr<Actor> weak = actor;
  shared->inbox->wake_actor = [weak, strand] {
    asio::post(strand, [weak] {
      if (auto a = weak.lock()) a->wake();
    });
  };
  rt::spawn(strand, [actor]() -> asio::awaitable<void> { co_await actor->run(); }, "mcp actor");
  McpActorHandle h;
  h.core = std::make_shared<HandleCore>();
  h.core->shared = std::move(shared);
  return h;
}

McpStatusSnapshot read_mcp_status(const McpActorHandle& h) {
  std::lock_guard lock(h.core->shared->status_mutex);
  return h.core->shared->status;
}

bool close_mcp_actor(const McpActorHandle& h, std::function<void()> done) {
  if (!h) return false;
  return try_send_command(h.core->shared->inbox, CmdClose{std::move(done)}) == Sent::ok;
}

namespace {

// Cancels an acknowledged request whose caller stops waiting.
struct RequestGuard {
  std::shared_ptr<Inbox> inbox;
  std::optional<std::int64_t> id;
  ~RequestGuard() {
    if (id) (void)try_send_command(inbox, CmdCancel{*id, "stopped"});
  }
};

}  // namespace

asio::awaitable<McpOutcome> mcp_actor_request(McpActorHandle h, std::string method, bj::value params,
                                              McpInstant request_deadline, McpInstant overall_deadline) {
  const auto outer = std::max(request_deadline, overall_deadline);
  auto [reply_tx, reply_rx] = rt::make_oneshot<McpOutcome>();
  auto [ack_tx, ack_rx] = rt::make_oneshot<std::int64_t>();
  auto inbox = h.core->shared->inbox;
  const auto grace = h.core->shared->reply_grace;
  CmdRequest r{std::move(method), std::move(params), request_deadline, outer, std::move(reply_tx), std::move(ack_tx)};
  switch (try_send_command(inbox, std::move(r))) {
    case Sent::ok: break;
    case Sent::full: co_return err(K::Busy);
    case Sent::closed: co_return err(K::Disconnected);
  }
  auto acked = co_await rt::with_timeout(left_until(request_deadline), ack_rx.recv());
  if (!acked) co_return err(K::Timeout);
  if (!*acked) {
    auto v = co_await reply_rx.recv();
    co_return v ? std::move(*v) : McpOutcome(err(K::Disconnected));
  }
  RequestGuard guard{inbox, **acked};
  auto got = co_await rt::with_timeout(left_until(outer + grace), reply_rx.recv());
  guard.id.reset();
  if (!got) {
    (void)try_send_command(inbox, CmdCancel{**acked, "timeout"});
    co_return err(K::Timeout);
  }
  if (!*got) co_return err(K::Disconnected);
  co_return std::move(**got);
}

asio::awaitable<std::optional<McpCallError>> mcp_actor_ensure_started(McpActorHandle h, McpInstant deadline) {
  auto [tx, rx] = rt::make_oneshot<McpOutcome>();
  switch (try_send_command(h.core->shared->inbox, CmdEnsureStarted{std::move(tx)})) {
    case Sent::ok: break;
    case Sent::full: co_return err(K::Busy);
    case Sent::closed: co_return err(K::Disconnected);
  }
  auto got = co_await rt::with_timeout(left_until(deadline), rx.recv());
  if (!got) co_return err(K::Timeout);
  if (!*got) co_return err(K::Disconnected);
  if (auto* e = std::get_if<McpCallError>(&**got)) co_return *e;
  co_return std::nullopt;
}

}  // namespace cvn::mcp
