#include "support/fake_cloud.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "net/http_server.hpp"
#include "net/websocket.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/eventually.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::test {

namespace asio = boost::asio;

std::string CloudRequest::header(std::string_view name) const {
  auto v = headers.get(name);
  return v ? std::string(*v) : std::string();
}

struct FakeCloud::State {
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::map<std::string, std::deque<CloudReply>> queued;
  std::vector<CloudRequest> requests;
  int refuse_status = 0;
  int refusals_left = 0;  // negative: every one
  std::vector<std::string> authorizations;
  std::vector<std::chrono::steady_clock::time_point> upgrade_times;
  // Per accepted socket: its frames, and its outgoing queue while open
  // (none in the queue closes the socket).
  std::vector<std::vector<std::string>> frames;
  std::vector<std::optional<rt::QueueSender<std::optional<std::string>>>> outgoing;
  rt::CancelToken over;

  std::optional<CloudReply> answer(const CloudRequest& req) {
    const std::string path = req.target;
    const std::string key = req.method + " " + path;
    std::lock_guard lock(mutex);
    requests.push_back(req);
    auto matches = [&](const std::string& pattern) {
      if (pattern == key) return true;
      return pattern.ends_with('*') && key.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    };
    for (auto& [pattern, replies] : queued)
      if (matches(pattern) && !replies.empty()) {
        CloudReply r = std::move(replies.front());
        replies.pop_front();
        return r;
      }
    for (auto& [pattern, route] : routes)
      if (matches(pattern)) {
        auto r = route;
        return r(req);
      }
    return std::nullopt;
  }
};

// Handlers hold the state, never the server, so the server can go first.
struct FakeCloud::Server {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::unique_ptr<net::HttpServer> http;
};

FakeCloud::FakeCloud() : state_(std::make_shared<State>()), server_(std::make_unique<Server>()) {
  auto st = state_;
  server_->http = std::make_unique<net::HttpServer>(
      server_->runtime.executor(), [st](net::ServerRequest& req, net::Responder& res) -> asio::awaitable<void> {
        CloudRequest recorded{req.method, req.target, req.headers, req.body};
        auto reply = st->answer(recorded);
        net::Headers headers;
        if (!reply) {
          headers.add("Content-Type", "application/json");
          co_await res.send(404, std::move(headers), R"({"error":"not found"})");
          co_return;
        }
        if (reply->stall.count() > 0) {
          auto pause = rt::sleep(reply->stall, st->over);
          co_await std::move(pause);
        }
        headers.add("Content-Type", reply->content_type);
        co_await res.send(reply->status, std::move(headers), std::move(reply->body));
      });
  net::WsServerOptions options;
  options.subprotocols = {"cvn.v1"};
  options.check = [st](const net::ServerRequest& req) {
    std::lock_guard lock(st->mutex);
    if (req.target != "/api/agent") return 404;
    auto auth = req.headers.get("authorization");
    st->authorizations.push_back(auth ? std::string(*auth) : std::string());
    st->upgrade_times.push_back(std::chrono::steady_clock::now());
    if (st->refusals_left == 0) return 0;
    if (st->refusals_left > 0) --st->refusals_left;
    return st->refuse_status;
  };
  server_->http->on_websocket(options, [st](const net::ServerRequest&, net::WebSocket& ws) -> asio::awaitable<void> {
    auto [tx, rx] = rt::make_queue<std::optional<std::string>>();
    std::size_t index = 0;
    {
      std::lock_guard lock(st->mutex);
      index = st->frames.size();
      st->frames.emplace_back();
      st->outgoing.emplace_back(tx);
    }
    // Frames pushed by the test leave from a task of their own, which ends
    // before the socket goes.
    auto ex = co_await asio::this_coro::executor;
    auto ws_ptr = &ws;
    rt::CancelToken pushes_done;
    rt::spawn(
        ex,
        [ws_ptr, rx = std::move(rx), pushes_done]() mutable -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await rx.pop();
            if (!next || !*next) {
              if (next) {
                auto closing = ws_ptr->close();
                co_await std::move(closing);
              }
              break;
            }
            auto sending = ws_ptr->send_text(std::move(**next));
            co_await std::move(sending);
          }
          pushes_done.cancel();
        },
        "fake cloud pushes");
    for (;;) {
      auto got = co_await ws.receive();
      if (!got) break;
      const auto* m = std::get_if<net::WsMessage>(&*got);
      if (!m) break;
      std::lock_guard lock(st->mutex);
      st->frames[index].push_back(m->data);
    }
    {
      std::lock_guard lock(st->mutex);
      if (st->outgoing[index]) st->outgoing[index]->close();
      st->outgoing[index].reset();
    }
    tx.close();
    co_await pushes_done.wait();
  });
  (void)server_->http->listen();
}

FakeCloud::~FakeCloud() {
  state_->over.cancel();
  server_->http->stop();
  server_->http.reset();
  server_->runtime.stop();
}

std::string FakeCloud::base() const { return "http://127.0.0.1:" + std::to_string(server_->http->port()); }

void FakeCloud::route(std::string method_and_path, Route route) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(method_and_path)] = std::move(route);
}

void FakeCloud::always(std::string method_and_path, CloudReply reply) {
  route(std::move(method_and_path), [reply](const CloudRequest&) { return reply; });
}

void FakeCloud::queue(std::string method_and_path, CloudReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[std::move(method_and_path)].push_back(std::move(reply));
}

std::vector<CloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<CloudRequest> FakeCloud::requests_to(std::string_view method_and_path) const {
  std::vector<CloudRequest> out;
  for (auto& r : requests())
    if (r.method + " " + r.target == method_and_path) out.push_back(r);
  return out;
}

bool FakeCloud::wait_for_requests(std::string_view method_and_path, std::size_t count) const {
  return eventually([&] { return requests_to(method_and_path).size() >= count; });
}

void FakeCloud::refuse_upgrades(int status, int times) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_status = status;
  state_->refusals_left = times;
}

void FakeCloud::accept_upgrades() { refuse_upgrades(0, 0); }

std::size_t FakeCloud::upgrade_attempts() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorizations.size();
}

std::vector<std::string> FakeCloud::upgrade_authorizations() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorizations;
}

std::vector<std::chrono::steady_clock::time_point> FakeCloud::upgrade_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrade_times;
}

std::size_t FakeCloud::sockets_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

std::size_t FakeCloud::sockets_open() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& o : state_->outgoing) n += o ? 1 : 0;
  return n;
}

std::vector<std::string> FakeCloud::frames(std::size_t socket) const {
  std::lock_guard lock(state_->mutex);
  return socket < state_->frames.size() ? state_->frames[socket] : std::vector<std::string>{};
}

std::vector<std::string> FakeCloud::all_frames() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& f : state_->frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

bool FakeCloud::wait_for_frames(std::size_t socket, std::size_t count) const {
  return eventually([&] { return frames(socket).size() >= count; });
}

void FakeCloud::push(std::string frame) {
  std::lock_guard lock(state_->mutex);
  for (auto& o : state_->outgoing)
    if (o) o->push(frame);
}

void FakeCloud::close_sockets() {
  std::lock_guard lock(state_->mutex);
  for (auto& o : state_->outgoing)
    if (o) o->push(std::nullopt);
}

}  // namespace cvn::test
