#include "brain/chrome/devtools.hpp"

#include <memory>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "common/json.hpp"
#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"

namespace cvn::chrome {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::chrono::milliseconds kHttpTimeout{10'000};

net::HttpClient& devtools_http_client(const asio::any_io_executor& caller) {
  static std::once_flag once;
  static std::unique_ptr<net::HttpClient> client;
  std::call_once(once, [&] {
    rt::Runtime* runtime = rt::Runtime::of(caller);
    if (!runtime) runtime = rt::Runtime::primary();
    const asio::any_io_executor ex = runtime ? asio::any_io_executor(runtime->executor()) : caller;
    net::ClientSettings settings;
    settings.proxy = "";  // never a configured or system proxy
    settings.connect_timeout = kHttpTimeout;
    try {
      client = std::make_unique<net::HttpClient>(ex, settings);
    } catch (const std::exception&) {
      client = std::make_unique<net::HttpClient>(ex);
    }
  });
  return *client;
}

// A text frame that parses to an object, else none.
std::optional<bj::object> parse_object_frame(const net::WsMessage& m) {
  if (m.binary) return std::nullopt;
  auto parsed = json::parse(m.data);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->as_object());
}

bool method_is_one_of(const bj::object& o, const std::vector<std::string>& methods) {
  const bj::value* m = o.if_contains("method");
  if (!m || !m->is_string()) return false;
  for (const auto& name : methods)
    if (m->get_string() == name) return true;
  return false;
}

void queue_event(ChromeConnection& conn, bj::object event) {
  while (conn.settings.max_queued_events > 0 && conn.events.size() >= conn.settings.max_queued_events)
    conn.events.pop_front();
  if (conn.settings.max_queued_events > 0) conn.events.emplace_back(std::move(event));
}

std::string refusal_text(const bj::value& error) {
  if (const auto* e = error.if_object())
    if (const auto* m = e->if_contains("message"); m && m->is_string()) return std::string(m->get_string());
  return "Chrome refused the command";
}

// The next frame before the deadline: a message, or the failure text.
struct Frame {
  enum class Kind { message, timed_out, closed, error } kind = Kind::message;
  net::WsMessage message;
  std::string error;
};

asio::awaitable<Frame> next_frame(ChromeConnection& conn, std::chrono::steady_clock::time_point deadline) {
  Frame f;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    f.kind = Frame::Kind::timed_out;
    co_return f;
  }
  auto receive = conn.socket.receive();
  auto got = co_await rt::with_timeout(left, std::move(receive));
  if (!got) {
    f.kind = Frame::Kind::timed_out;
  } else if (!*got) {
    f.kind = Frame::Kind::error;
    f.error = got->error();
  } else if (auto* m = std::get_if<net::WsMessage>(&**got)) {
    f.message = std::move(*m);
  } else {
    f.kind = Frame::Kind::closed;
  }
  co_return f;
}

}  // namespace

asio::awaitable<Result<bj::value>> chrome_http_json(std::uint16_t port, std::string path) {
  auto ex = co_await asio::this_coro::executor;
  net::HttpClient& client = devtools_http_client(ex);
  net::Request request("GET", "http://127.0.0.1:" + std::to_string(port) + path);
  auto sent = client.send(std::move(request), net::RequestOptions().with_total_timeout(kHttpTimeout));
  auto reply = co_await std::move(sent);
  if (!reply) co_return fail(std::move(reply).error());
  auto read = reply->read_all();
  auto body = co_await std::move(read);
  if (!body) co_return fail(std::move(body).error());
  co_return json::parse(*body);
}

asio::awaitable<Result<std::string>> chrome_debugger_url(std::uint16_t port) {
  auto fetched = chrome_http_json(port, "/json/version");
  auto answer = co_await std::move(fetched);
  if (!answer) co_return fail(std::move(answer).error());
  const bj::object* o = answer->if_object();
  const bj::value* url = o ? o->if_contains("webSocketDebuggerUrl") : nullptr;
  if (!url || !url->is_string()) co_return fail(std::string(kNoDebuggerAddress));
  const std::string address(url->get_string());
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed || parsed->scheme() != "ws" || !parsed->has_port() || parsed->port_number() != port)
    co_return fail(std::string(kNoDebuggerAddress));
  const auto host = parsed->encoded_host();
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") co_return fail(std::string(kNoDebuggerAddress));
  co_return address;
}

std::string page_socket_address(std::uint16_t port, std::string_view target_id) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + std::string(target_id);
}

asio::awaitable<Result<ChromeConnection>> chrome_connect(std::string address, DevToolsSettings settings) {
  net::WsOptions options;
  options.handshake_timeout = settings.handshake_timeout;
  auto opening = net::ws_connect(std::move(address), options);
  auto socket = co_await std::move(opening);
  if (!socket) co_return fail("could not attach to Chrome (" + socket.error() + ")");
  ChromeConnection conn;
  conn.socket = std::move(*socket);
  conn.settings = settings;
  co_return conn;
}

asio::awaitable<Status> chrome_send(ChromeConnection& conn, std::string method, bj::object params) {
  const std::uint64_t id = ++conn.counter;
  bj::object message;
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  auto sending = conn.socket.send_text(json::dump(message));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(method + ": " + sent.error());
  co_return Status{};
}

asio::awaitable<Result<bj::value>> chrome_call(ChromeConnection& conn, std::string method, bj::object params) {
  if (conn.dialog_slot && conn.dialog_slot->open) co_return fail(std::string(kDialogNotOurs));
  auto sending = chrome_send(conn, method, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent).error());
  const std::uint64_t id = conn.counter;
  const auto deadline = std::chrono::steady_clock::now() + conn.settings.command_timeout;
  for (;;) {
    auto reading = next_frame(conn, deadline);
    Frame frame = co_await std::move(reading);
    switch (frame.kind) {
      case Frame::Kind::timed_out: co_return fail(method + " timed out");
      case Frame::Kind::closed: co_return fail(method + ": Chrome closed the connection");
      case Frame::Kind::error: co_return fail(method + ": " + frame.error);
      case Frame::Kind::message: break;
    }
    auto object = parse_object_frame(frame.message);
    if (!object) continue;
    const bj::value* reply_id = object->if_contains("id");
    const bool ours = reply_id && ((reply_id->is_uint64() && reply_id->get_uint64() == id) ||
                                   (reply_id->is_int64() && reply_id->get_int64() >= 0 &&
                                    static_cast<std::uint64_t>(reply_id->get_int64()) == id));
    if (ours) {
      if (const bj::value* error = object->if_contains("error")) co_return fail(refusal_text(*error));
      const bj::value* result = object->if_contains("result");
      co_return result ? *result : bj::value(nullptr);
    }
    const bj::value* m = object->if_contains("method");
    if (conn.dialog_slot && m && m->is_string() && m->get_string() == "Page.javascriptDialogOpening") {
      const bj::value* p = object->if_contains("params");
      bj::value event_params = p ? *p : bj::value(nullptr);
      if (!conn.dialog_slot->arm) {
        conn.dialog_slot->open = std::move(event_params);
        co_return fail(std::string(kDialogNotOurs));
      }
      DialogAnswer answer = answer_dialog_event(event_params, *conn.dialog_slot->arm);
      conn.dialog_slot->notes.push_back(std::move(answer.note));
      auto answering = chrome_send(conn, "Page.handleJavaScriptDialog", std::move(answer.handle_params));
      auto answered = co_await std::move(answering);
      if (!answered) co_return fail(std::move(answered).error());
      continue;
    }
    if (m) queue_event(conn, std::move(*object));
    // Anything else, such as the reply to a dialog answer, is dropped.
  }
}

asio::awaitable<bool> wait_for_chrome_event(ChromeConnection& conn, std::vector<std::string> methods,
                                            std::chrono::milliseconds limit) {
  for (auto it = conn.events.begin(); it != conn.events.end(); ++it) {
    if (it->is_object() && method_is_one_of(it->as_object(), methods)) {
      conn.events.erase(it);
      co_return true;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto reading = next_frame(conn, deadline);
    Frame frame = co_await std::move(reading);
    if (frame.kind != Frame::Kind::message) co_return false;
    auto object = parse_object_frame(frame.message);
    if (object && method_is_one_of(*object, methods)) co_return true;
  }
}

}  // namespace cvn::chrome
