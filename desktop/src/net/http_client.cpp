#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "common/log.hpp"
#include "net/body_decoder.hpp"
#include "rt/parked.hpp"

namespace cvn::net {

namespace asio = boost::asio;

namespace {

void ensure_curl_global() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1" ||
         host.starts_with("127.");
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string transport_error_text(int curl_code, std::string_view detail, std::string_view host) {
  const auto code = static_cast<CURLcode>(curl_code);
  std::string more = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dns error: failed to look up host \"{}\"", host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("dns error: failed to look up the proxy ({})", more);
    case CURLE_COULDNT_CONNECT:
      return fmt::format("error sending request: connection failed ({})", more);
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("operation timed out ({})", more);
    case CURLE_SEND_ERROR:
      return fmt::format("error sending request: connection lost while sending ({})", more);
    case CURLE_GOT_NOTHING:
      return "error sending request: connection closed before any reply";
    case CURLE_RECV_ERROR:
      return fmt::format("error reading reply: connection lost ({})", more);
    case CURLE_PARTIAL_FILE:
      return "error reading reply: connection closed before the body ended";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return fmt::format("error sending request: the server's certificate is not trusted ({})", more);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return fmt::format("error sending request: TLS connection failed ({})", more);
    case CURLE_BAD_CONTENT_ENCODING:
      return fmt::format("error decoding reply body ({})", more);
    case CURLE_TOO_MANY_REDIRECTS:
      return "error following redirects: too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "error sending request: only http and https addresses are supported";
    case CURLE_URL_MALFORMAT:
      return fmt::format("error sending request: invalid address ({})", more);
    case CURLE_WEIRD_SERVER_REPLY:
      return fmt::format("error reading reply: the server's reply is not HTTP ({})", more);
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return fmt::format("error reading reply: connection error ({})", more);
    default:
      return fmt::format("error sending request: {}", more);
  }
}

namespace detail {

// A task parked until its transfer changes.
using Waiter = rt::Parked;

// One request in flight. Fields above the line are shared with the reader
// (guarded by `mu`); the rest belongs to whoever holds the engine's lock.
struct Transfer : std::enable_shared_from_this<Transfer> {
  std::mutex mu;
  std::uint64_t changes = 0;  // advanced on every change a reader may wait for
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Waiter>>> waiters;
  std::uint64_t last_waiter = 0;

  bool head_ready = false;
  int status = 0;
  Headers headers;  // written once, before head_ready is set; read-only afterwards
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  // Reader only: the body's content decoding, made on the first read.
  std::optional<std::unique_ptr<BodyDecoder>> decoder;
  bool paused = false;
  bool finished = false;  // with `error` empty when the transfer completed
  std::string error;
  // ---- engine lock only below
  std::shared_ptr<HttpClient::Engine> engine;  // set at creation, never changed
  std::size_t max_buffered = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  CURLSH* share = nullptr;
  // A pinned request opens sockets to these addresses only, whatever its URL says.
  std::vector<asio::ip::address> pinned;
  std::string body;
  std::string host;
  bool follow = false;
  bool head_published = false;
  bool wake_queued = false;
  int block_status = 0;
  Headers block;
  std::unique_ptr<asio::steady_timer> head_timer;
  // Set before the transfer starts, kept until it is gone (never touched by the engine).
  rt::CancelRegistration cancel_reg;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() { free_handles(); }

  void free_handles() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (share) curl_share_cleanup(share);
    share = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(resolve_list);
    resolve_list = nullptr;
  }

  // Under `mu`: records a change; true when a task waits for one.
  bool changed_locked() {
    ++changes;
    return !waiters.empty();
  }

  // Without `mu`: resumes the tasks waiting for a change.
  void wake(bool direct) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Waiter>>> woken;
    {
      std::lock_guard lk(mu);
      woken.swap(waiters);
    }
    for (auto& w : woken) w.second->wake({}, direct);
  }

  // Ends the transfer for the reader; false when it had ended already.
  // Under `mu`; the caller wakes the reader when the answer says so.
  bool finish_locked(std::string err, bool drop_chunks, bool& wake_reader) {
    if (finished) return false;
    finished = true;
    error = std::move(err);
    if (drop_chunks) {
      chunks.clear();
      buffered = 0;
    }
    wake_reader = changed_locked();
    return true;
  }

  // Stops it from any thread: the reader sees `err` at once, the engine lets go of curl.
  void abort(std::string err);
  void request_unpause();
};

// Installed in a parked wait's cancellation slot: takes the waiter out (when
// a wake did not take it first) and completes it as aborted.
class WaitCanceller {
 public:
  WaitCanceller(std::weak_ptr<Transfer> t, std::uint64_t id) : t_(std::move(t)), id_(id) {}
  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    auto t = t_.lock();
    if (!t) return;
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(t->mu);
      auto it = std::find_if(t->waiters.begin(), t->waiters.end(), [&](const auto& e) { return e.first == id_; });
      if (it == t->waiters.end()) return;
      w = std::move(it->second);
      t->waiters.erase(it);
    }
    w->wake(asio::error::operation_aborted, false);
  }

 private:
  std::weak_ptr<Transfer> t_;
  std::uint64_t id_;
};

// Completes once the transfer has changed since the reader saw `seen` of its
// `changes`. Throws operation_aborted when the wait is cancelled (a lost race).
asio::awaitable<void> changed_since(std::shared_ptr<Transfer> t, std::uint64_t seen) {
  auto init = [t, seen](auto handler) {
    using H = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<rt::ParkedOp<H>>(std::move(handler));
    std::unique_lock lk(t->mu);
    if (t->changes != seen) {
      lk.unlock();
      op->wake({}, false);
      return;
    }
    const std::uint64_t id = ++t->last_waiter;
    t->waiters.emplace_back(id, std::move(op));
    if (slot.is_connected()) slot.template emplace<WaitCanceller>(std::weak_ptr<Transfer>(t), id);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      init, asio::use_awaitable);
}

// A socket wait that continues the step running now: when it completes at
// once (data already there), asio queues it on this thread instead of waking
// another runtime thread to run it, so a body streams on one thread.
template <class F>
struct Continuation {
  F fn;
  template <class... A>
  void operator()(A&&... a) {
    fn(std::forward<A>(a)...);
  }
  friend bool asio_handler_is_continuation(Continuation*) { return true; }
};
template <class F>
Continuation(F) -> Continuation<F>;

}  // namespace detail

using detail::Transfer;

struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
  // A descriptor curl watches. Its own TCP sockets are held as sockets, so
  // that read readiness is awaited with a peeking receive: asio tries that at
  // once and otherwise parks it without touching the epoll registration. A
  // plain readiness wait re-arms the registration every time, and once the
  // socket has waited to write (while connecting) each re-arm reports it
  // writable at once: one wasted wake-up of the runtime per read.
  struct Sock {
    explicit Sock(const asio::any_io_executor& ex) : d(ex) {}
    asio::posix::stream_descriptor d;  // other descriptors (the resolver's pipe)
    std::optional<asio::generic::stream_protocol::socket> sock;
    char peeked = 0;
    int want = 0;
    bool reading = false;
    bool writing = false;

    void release() {
      if (sock) {
        boost::system::error_code ec;
        sock->release(ec);  // also cancels its pending operations
      } else {
        d.release();
      }
    }
  };

  Engine(const asio::any_io_executor& e, ClientSettings s) : ex(e), settings(std::move(s)), timer(ex) {
    ensure_curl_global();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  ~Engine() {
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->free_handles();
    }
    running.clear();
    for (CURL* e : spare) curl_easy_cleanup(e);
    spare.clear();
    // Closes the pooled connections through on_close while `socks` still exists.
    curl_multi_cleanup(multi);
    for (auto& [fd, s] : socks) s->release();
  }

  asio::any_io_executor ex;
  ClientSettings settings;
  // curl's multi handle is used by one thread at a time: whichever runtime
  // thread has a socket, a timer or a request for it takes this lock. Nothing
  // else runs under it: woken tasks resume only after it is let go.
  std::mutex mu;
  // ---- under `mu` below
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // curl's, when it has one
  bool timer_armed = false;
  std::chrono::steady_clock::time_point armed_at;
  std::uint64_t timer_gen = 0;
  bool timeout_due = false;  // curl asked for a step at once
  std::unordered_map<curl_socket_t, std::shared_ptr<Sock>> socks;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  std::vector<std::shared_ptr<Transfer>> to_wake;     // readers to resume once the lock is let go
  std::vector<std::shared_ptr<Transfer>> to_release;  // aborted while the lock was held here
  // ---- under `spare_mu`: requests are prepared outside the engine's lock
  static constexpr std::size_t kSpareHandles = 8;
  std::mutex spare_mu;
  std::vector<CURL*> spare;  // finished handles, reset, for the next requests

  CURL* take_spare() {
    std::lock_guard lk(spare_mu);
    if (spare.empty()) return nullptr;
    CURL* e = spare.back();
    spare.pop_back();
    return e;
  }

  // The engine whose lock this thread holds, if any.
  static inline thread_local const Engine* held_here = nullptr;

  // Runs `fn` holding the engine, takes the steps curl asked for meanwhile
  // and, once the lock is let go, resumes the readers those steps woke. From a
  // socket or timer handler (`direct`) a reader resumes on this very thread,
  // which saves the hand-off to another runtime thread; elsewhere it is queued.
  template <class F>
  void with_engine(bool direct, F&& fn) {
    std::vector<std::shared_ptr<Transfer>> woken;
    {
      std::lock_guard lk(mu);
      struct Held {
        const Engine* prev;
        explicit Held(const Engine* e) : prev(std::exchange(held_here, e)) {}
        ~Held() { held_here = prev; }
      } held(this);
      fn();
      settle();
      woken.swap(to_wake);
      for (auto& t : woken) t->wake_queued = false;
    }
    for (auto& t : woken) t->wake(direct);
  }

  // Under `mu`, from curl's callbacks and the engine's steps: the reader of `t`
  // is resumed when the lock is let go.
  void queue_wake(Transfer& t) {
    if (t.wake_queued) return;
    t.wake_queued = true;
    to_wake.push_back(t.shared_from_this());
  }

  void settle() {
    for (;;) {
      collect();
      if (!to_release.empty()) {
        auto list = std::exchange(to_release, {});
        for (auto& t : list) release(t);
        continue;
      }
      if (timeout_due) {
        timeout_due = false;
        act(CURL_SOCKET_TIMEOUT, 0);
        continue;
      }
      return;
    }
  }

  // Lets go of curl's handles of an aborted transfer, from any thread.
  void release_soon(const std::shared_ptr<Transfer>& t) {
    if (held_here == this) {
      to_release.push_back(t);
      return;
    }
    with_engine(false, [&] { release(t); });
  }

  // ---- libcurl callbacks (always under `mu`: curl is only called there)

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* e = static_cast<Engine*>(userp);
    auto it = e->socks.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != e->socks.end()) it->second->want = 0;
      return 0;
    }
    if (it == e->socks.end()) {
      // A descriptor curl made itself (the resolver's wake-up pipe): watch it
      // without owning it.
      auto s = std::make_shared<Sock>(e->ex);
      boost::system::error_code ec;
      s->d.assign(fd, ec);
      if (ec) {
        log::write("net", "cannot watch descriptor {}: {}", fd, ec.message());
        return -1;
      }
      it = e->socks.emplace(fd, std::move(s)).first;
    }
    it->second->want = what;
    e->arm(fd, it->second);
    return 0;
  }

  // curl moves its deadline after nearly every step. Re-arming the timer each
  // time would cost a cancelled wait and a timer syscall per move, so one wait
  // stays armed and, when it fires early, re-arms for the deadline now due.
  // A step asked for at once is taken before the lock is let go.
  static int on_timer(CURLM*, long ms, void* userp) {
    auto* e = static_cast<Engine*>(userp);
    if (ms < 0) {
      e->deadline.reset();
      return 0;
    }
    if (ms == 0) {
      e->deadline.reset();
      e->timeout_due = true;
      return 0;
    }
    e->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!e->timer_armed || e->armed_at > *e->deadline) e->arm_timer(*e->deadline);
    return 0;
  }

  void arm_timer(std::chrono::steady_clock::time_point at) {
    const std::uint64_t gen = ++timer_gen;
    timer_armed = true;
    armed_at = at;
    timer.expires_at(at);
    timer.async_wait([w = weak_from_this(), gen](boost::system::error_code) {
      auto self = w.lock();
      if (!self) return;
      self->with_engine(true, [&] {
        if (gen != self->timer_gen) return;  // replaced by a sooner wait
        self->timer_armed = false;
        if (!self->deadline) return;
        if (*self->deadline > std::chrono::steady_clock::now()) return self->arm_timer(*self->deadline);
        self->deadline.reset();
        self->act(CURL_SOCKET_TIMEOUT, 0);
      });
    });
  }

  static curl_socket_t on_open(void* clientp, curlsocktype, curl_sockaddr* a) {
    auto* e = static_cast<Engine*>(clientp);
    int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    e->forget(fd);  // a stale entry for a reused descriptor number
    auto s = std::make_shared<Sock>(e->ex);
    boost::system::error_code ec;
    if (a->socktype == SOCK_STREAM) {
      s->sock.emplace(e->ex);
      s->sock->assign(asio::generic::stream_protocol(a->family, a->protocol), fd, ec);
    } else {
      s->d.assign(fd, ec);
    }
    if (ec) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    e->socks.emplace(fd, std::move(s));
    return fd;
  }

  static curl_socket_t on_open_pinned(void* clientp, curlsocktype type, curl_sockaddr* a) {
    auto* t = static_cast<Transfer*>(clientp);
    std::optional<asio::ip::address> to;
    if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
      to = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), in6->sin6_addr.s6_addr, b.size());
      to = asio::ip::address_v6(b);
    }
    if (!to || std::find(t->pinned.begin(), t->pinned.end(), *to) == t->pinned.end()) return CURL_SOCKET_BAD;
    return on_open(t->engine.get(), type, a);
  }

  static int on_close(void* clientp, curl_socket_t fd) {
    static_cast<Engine*>(clientp)->forget(fd);
    return ::close(fd);
  }

  static size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    if (t->head_published) return len;  // trailers
    std::string_view line(buf, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->block = Headers{};
      auto sp = line.find(' ');
      t->block_status = 0;
      if (sp != std::string_view::npos) {
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          t->block_status = t->block_status * 10 + (line[i] - '0');
        }
      }
      return len;
    }
    if (line.empty()) {
      const int code = t->block_status;
      if (code > 0 && code < 200) return len;  // interim reply (100, 103)
      if (t->follow && is_redirect(code) && t->block.contains("location")) return len;
      t->head_published = true;
      bool wake;
      {
        std::lock_guard lk(t->mu);
        t->status = code;
        t->headers = std::move(t->block);
        t->head_ready = true;
        wake = t->changed_locked();
      }
      if (wake) t->engine->queue_wake(*t);
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return len;
    t->block.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    bool wake;
    {
      std::lock_guard lk(t->mu);
      if (t->finished) return 0;  // cancelled or timed out: let curl stop it
      if (t->buffered >= t->max_buffered) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t->chunks.emplace_back(data, len);
      t->buffered += len;
      wake = t->changed_locked();
    }
    if (wake) t->engine->queue_wake(*t);
    return len;
  }

  // ---- engine work (under `mu`)

  void arm(curl_socket_t fd, const std::shared_ptr<Sock>& s) {
    if ((s->want & CURL_POLL_IN) && !s->reading) {
      s->reading = true;
      detail::Continuation done{[w = weak_from_this(), fd, s](boost::system::error_code ec, std::size_t = 0) {
        // End of stream or a socket error is news for curl's own read.
        if (ec != asio::error::operation_aborted) ec = {};
        ready(w, fd, s, ec, CURL_CSELECT_IN, CURL_POLL_IN);
      }};
      if (s->sock) {
        s->sock->async_receive(asio::buffer(&s->peeked, 1), asio::socket_base::message_peek, std::move(done));
      } else {
        s->d.async_wait(asio::posix::descriptor_base::wait_read, std::move(done));
      }
    }
    if ((s->want & CURL_POLL_OUT) && !s->writing) {
      s->writing = true;
      detail::Continuation wait_write{[w = weak_from_this(), fd, s](boost::system::error_code ec) {
        ready(w, fd, s, ec, CURL_CSELECT_OUT, CURL_POLL_OUT);
      }};
      if (s->sock) {
        s->sock->async_wait(asio::socket_base::wait_write, std::move(wait_write));
      } else {
        s->d.async_wait(asio::posix::descriptor_base::wait_write, std::move(wait_write));
      }
    }
  }

  // A socket curl watches is ready: curl takes its step on this thread, and
  // the reader it wakes resumes here as well once the engine is let go.
  static void ready(const std::weak_ptr<Engine>& w, curl_socket_t fd, const std::shared_ptr<Sock>& s,
                    boost::system::error_code ec, int select, int poll) {
    auto self = w.lock();
    if (!self) return;
    self->with_engine(true, [&] {
      (poll == CURL_POLL_IN ? s->reading : s->writing) = false;
      if (ec) return;
      auto it = self->socks.find(fd);
      if (it == self->socks.end() || it->second != s || !(s->want & poll)) return;
      self->act(fd, select);
      self->settle();
      it = self->socks.find(fd);
      if (it != self->socks.end() && it->second == s) self->arm(fd, s);
    });
  }

  void forget(curl_socket_t fd) {
    auto it = socks.find(fd);
    if (it == socks.end()) return;
    it->second->release();
    socks.erase(it);
  }

  void act(curl_socket_t fd, int select) {
    int still = 0;
    curl_multi_socket_action(multi, fd, select, &still);
    collect();
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      const CURLcode code = m->data.result;
      auto it = running.find(easy);
      if (it == running.end()) continue;
      auto t = it->second;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      std::string err = code == CURLE_OK ? std::string() : transport_error_text(code, t->errbuf, t->host);
      release(t);
      bool wake = false;
      {
        std::lock_guard lk(t->mu);
        if (code == CURLE_OK && !t->head_ready) {
          t->status = static_cast<int>(status);
          t->headers = std::move(t->block);
          t->head_ready = true;
        }
        t->finish_locked(std::move(err), false, wake);
      }
      if (wake) queue_wake(*t);
    }
  }

  void start(const std::shared_ptr<Transfer>& t, const RequestOptions& opt) {
    {
      std::unique_lock lk(t->mu);
      if (t->finished) {
        lk.unlock();
        return release(t);
      }
    }
    if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      bool wake = false;
      {
        std::lock_guard lk(t->mu);
        t->finish_locked(fmt::format("error sending request: {}", curl_multi_strerror(rc)), true, wake);
      }
      if (wake) queue_wake(*t);
      return;
    }
    running.emplace(t->easy, t);
    if (opt.head_timeout) {
      t->head_timer = std::make_unique<asio::steady_timer>(ex, *opt.head_timeout);
      t->head_timer->async_wait([w = std::weak_ptr<Transfer>(t), ms = opt.head_timeout->count()](
                                    boost::system::error_code ec) {
        if (ec) return;
        auto t = w.lock();
        if (!t) return;
        {
          std::lock_guard lk(t->mu);
          if (t->head_ready) return;
        }
        t->abort(fmt::format("operation timed out: no reply head within {} ms", ms));
      });
    }
    // curl asked for a step at once (on_timer with 0): the caller's settle()
    // takes it, which sends the request before the lock is let go.
  }

  // Lets go of curl's handles of a transfer.
  void release(const std::shared_ptr<Transfer>& t) {
    if (t->easy && running.erase(t->easy) > 0) curl_multi_remove_handle(multi, t->easy);
    // A finished handle is set back to its defaults and kept for the next
    // request: a new one allocates its 64 KB read buffer again, and freeing
    // that buffer makes the allocator consolidate its free lists, on every
    // request. A handle bound to a private name cache is not kept: a reset
    // leaves that binding in place.
    if (t->easy && !t->share) {
      std::lock_guard lk(spare_mu);
      if (spare.size() < kSpareHandles) {
        curl_easy_reset(t->easy);
        spare.push_back(std::exchange(t->easy, nullptr));
      }
    }
    t->free_handles();
    if (t->head_timer) t->head_timer->cancel();
  }

  void unpause(const std::shared_ptr<Transfer>& t) {
    if (!t->easy || !running.contains(t->easy)) return;
    {
      std::lock_guard lk(t->mu);
      if (!t->paused) return;
      t->paused = false;
    }
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
  }

  // Builds the curl handle of a request; an error text when it cannot be built.
  Status prepare(Transfer& t, Request& req, const RequestOptions& opt) {
    auto url = boost::urls::parse_uri(req.url);
    if (!url) return fail(fmt::format("error sending request: invalid address \"{}\"", req.url));
    const std::string scheme(url->scheme());
    if (scheme != "http" && scheme != "https") {
      return fail("error sending request: only http and https addresses are supported");
    }
    t.host = url->host();
    t.follow = opt.follow_redirects;
    t.body = std::move(req.body);
    t.max_buffered = settings.max_buffered;

    CURL* e = take_spare();
    if (!e) e = curl_easy_init();
    if (!e) return fail("error sending request: out of memory");
    t.easy = e;
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Addresses come from settings and outside documents: never let them reach
    // files or other protocols.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
    // Decoded by the reader (body_decoder.hpp), so memory follows what is read.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);  // fewer, larger pieces of a big body
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    if (opt.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.total_timeout->count()));

    const std::string& m = req.method;
    const bool with_body = !t.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (with_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    bool has_type = false, has_expect = false;
    for (const auto& h : req.headers) {
      has_type = has_type || iequals(h.name, "content-type");
      has_expect = has_expect || iequals(h.name, "expect");
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No form content type of curl's own, and no 100-continue round trip.
    if (with_body && !has_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    std::optional<std::string> proxy = opt.proxy ? opt.proxy : settings.proxy;
    if (is_loopback_host(t.host) || !opt.pinned_addresses.empty()) proxy = "";
    if (proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());

    if (!opt.pinned_addresses.empty()) {
      std::string port(url->port());
      if (port.empty()) port = scheme == "https" ? "443" : "80";
      std::string entry = fmt::format("{}:{}:", t.host, port);
      for (size_t i = 0; i < opt.pinned_addresses.size(); ++i) {
        const auto& a = opt.pinned_addresses[i];
        boost::system::error_code bad;
        const auto parsed = asio::ip::make_address(a.starts_with('[') ? a.substr(1, a.size() - 2) : a, bad);
        if (!bad) t.pinned.push_back(parsed);
        if (i) entry += ',';
        entry += a.find(':') != std::string::npos && !a.starts_with('[') ? "[" + a + "]" : a;
      }
      // A private name cache, so the pin affects this request alone.
      t.share = curl_share_init();
      curl_share_setopt(t.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_easy_setopt(e, CURLOPT_SHARE, t.share);
      t.resolve_list = curl_slist_append(nullptr, entry.c_str());
      curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve_list);
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (t.pinned.empty()) {
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    } else {
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open_pinned);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    }
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    return ok();
  }
};


void detail::Transfer::abort(std::string err) {
  bool wake = false;
  {
    std::lock_guard lk(mu);
    finish_locked(std::move(err), true, wake);
  }
  if (wake) this->wake(false);
  engine->release_soon(shared_from_this());
}

void detail::Transfer::request_unpause() {
  engine->with_engine(false, [&] { engine->unpause(shared_from_this()); });
}

// ---- Response

Response::Response(std::shared_ptr<detail::Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    cancel();
    t_ = std::move(o.t_);
  }
  return *this;
}
Response::~Response() { cancel(); }

int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }

void Response::cancel() {
  if (!t_) return;
  bool running;
  {
    std::lock_guard lk(t_->mu);
    running = !t_->finished;
  }
  if (running) t_->abort(std::string(kRequestCancelled));
}

boost::asio::awaitable<Result<std::optional<std::string>>> Response::next_chunk() {
  using Out = Result<std::optional<std::string>>;
  if (!t_) co_return fail(std::string(kRequestCancelled));
  auto& decoder = t_->decoder;
  if (!decoder) {
    auto made = BodyDecoder::for_encoding(t_->headers.get("content-encoding").value_or(""));
    if (!made) {
      cancel();
      co_return fail(std::move(made).error());
    }
    decoder = std::move(*made);
  }
  if (!*decoder) co_return co_await next_raw_chunk();
  constexpr std::size_t kPiece = 64 * 1024;
  for (;;) {
    auto piece = (*decoder)->take(kPiece);
    if (!piece) {
      cancel();
      co_return fail(std::move(piece).error());
    }
    if (!piece->empty()) co_return Out(std::optional<std::string>(std::move(*piece)));
    auto raw = co_await next_raw_chunk();
    if (!raw) co_return fail(std::move(raw).error());
    if (!*raw) {
      if (auto whole = (*decoder)->finish(); !whole) co_return fail(std::move(whole).error());
      co_return Out(std::optional<std::string>());
    }
    (*decoder)->feed(std::move(**raw));
  }
}

boost::asio::awaitable<Result<std::optional<std::string>>> Response::next_raw_chunk() {
  using Out = Result<std::optional<std::string>>;
  if (!t_) co_return fail(std::string(kRequestCancelled));
  auto t = t_;
  for (;;) {
    // Take only after waking: a wait that loses a race takes nothing with it.
    std::uint64_t seen;
    {
      std::unique_lock lk(t->mu);
      if (!t->chunks.empty()) {
        std::string c = std::move(t->chunks.front());
        t->chunks.pop_front();
        t->buffered -= c.size();
        const bool unpause = t->paused && t->buffered <= t->max_buffered / 2;
        lk.unlock();
        if (unpause) t->request_unpause();
        co_return Out(std::optional<std::string>(std::move(c)));
      }
      if (t->finished) {
        if (t->error.empty()) co_return Out(std::optional<std::string>());
        co_return Out(fail(t->error));
      }
      seen = t->changes;
    }
    auto changed = detail::changed_since(t, seen);
    co_await std::move(changed);
  }
}

boost::asio::awaitable<Result<std::string>> Response::read_all(std::size_t limit) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return fail(chunk.error());
    if (!*chunk) co_return body;
    const std::size_t needed = body.size() + (*chunk)->size();
    if (needed > limit) {
      cancel();
      co_return fail(fmt::format("body too large: more than {} bytes", limit));
    }
    // Grow as usual, but never past the limit.
    if (needed > body.capacity()) body.reserve(std::min(std::max(needed, 2 * body.capacity()), limit));
    body += **chunk;
  }
}

// ---- HttpClient

HttpClient::HttpClient(boost::asio::any_io_executor executor, ClientSettings settings)
    : engine_(std::make_shared<Engine>(executor, std::move(settings))) {}

HttpClient::~HttpClient() = default;

boost::asio::awaitable<Result<Response>> HttpClient::send(Request request, RequestOptions options) {
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) co_return fail(fmt::format("invalid header name \"{}\"", h.name));
    // The value itself may be a secret: name the header only.
    if (!valid_header_value(h.value)) {
      co_return fail(fmt::format("invalid value for header \"{}\": it holds a line break", h.name));
    }
  }
  if (options.cancel && options.cancel->is_cancelled()) co_return fail(std::string(kRequestCancelled));

  auto t = std::make_shared<Transfer>();
  t->engine = engine_;
  if (auto st = engine_->prepare(*t, request, options); !st) co_return fail(st.error());
  // Registered before the start, so that a token cancelled meanwhile (its
  // callback runs at once then) stops the request before it is sent.
  if (options.cancel) {
    t->cancel_reg = options.cancel->on_cancel([w = std::weak_ptr<Transfer>(t)] {
      if (auto t = w.lock()) t->abort(std::string(kRequestCancelled));
    });
  }
  // The request is handed to curl on this thread; the socket handler that
  // reads the reply head resumes this task on its own thread.
  engine_->with_engine(false, [&] { engine_->start(t, options); });
  try {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lk(t->mu);
        if (t->head_ready) break;
        if (t->finished) co_return fail(t->error);
        seen = t->changes;
      }
      auto changed = detail::changed_since(t, seen);
      co_await std::move(changed);
    }
  } catch (...) {
    // The caller gave up on the wait (a race it lost): the request ends here.
    t->abort(std::string(kRequestCancelled));
    throw;
  }
  co_return Response(std::move(t));
}

}  // namespace cvn::net
