#pragma once
// Test helpers of the DevTools layer: one runtime for the whole test
// program (the DevTools HTTP client is built once, on its first caller's
// runtime, as in the program), running a task as an agent run's body, and
// a scripted DevTools peer on loopback for the frames a real browser never
// sends.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/run_registry_task.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/session_registry.hpp"
#include "net/http_server.hpp"
#include "net/websocket.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/runtime.hpp"

// ASSERT_* cannot end a coroutine: these report and co_return.
#define CO_REQUIRE(cond)                         \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "required: " << #cond;      \
    co_return;                                   \
  }
#define CO_REQUIRE_EQ(a, b) \
  EXPECT_EQ(a, b);          \
  if (!((a) == (b))) co_return;

namespace cvn::chrome::test {

inline rt::Runtime& shared_runtime() {
  static rt::Runtime runtime(rt::RuntimeSettings{4, 4});
  return runtime;
}

template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return rt::test::run_task(shared_runtime(), std::move(task), limit);
}

// Runs the task as the body of the run with that id.
template <class T>
T run_as(const std::string& run_id, boost::asio::awaitable<T> task) {
  return run(agent::with_current_run(run_id, std::move(task)));
}

// A command over a fresh browser-level connection to the browser on `port`.
inline Result<boost::json::value> browser_call(std::uint16_t port, std::string method,
                                               boost::json::object params = {}) {
  return run([&]() -> boost::asio::awaitable<Result<boost::json::value>> {
    auto locating = chrome_debugger_url(port);
    auto address = co_await std::move(locating);
    if (!address) co_return fail(address.error());
    auto connecting = chrome_connect(*address);
    auto conn = co_await std::move(connecting);
    if (!conn) co_return fail(conn.error());
    auto calling = chrome_call(*conn, method, params);
    co_return co_await std::move(calling);
  }());
}

// Removes the registry entries a test made, whatever way it ends.
struct RegistryCleanup {
  std::vector<std::string> sessions;
  std::vector<std::string> aliases;
  ~RegistryCleanup() {
    for (const auto& s : sessions) remove_chrome_session(s);
    for (const auto& a : aliases) remove_chrome_session_alias(a);
  }
};

// A loopback peer: "/json/version" answers `version_body` (or, when empty,
// a ws:// address of its own), and each WebSocket runs `script`.
class ScriptedPeer {
 public:
  using Script = std::function<boost::asio::awaitable<void>(net::WebSocket&)>;

  explicit ScriptedPeer(Script script, std::string version_body = {})
      : server_(shared_runtime().executor(),
                [this](net::ServerRequest& req, net::Responder& res) -> boost::asio::awaitable<void> {
                  std::string body = version_body_;
                  if (req.target != "/json/version") body = "[]";
                  else if (body.empty())
                    body = R"({"Browser":"Chrome/1.0","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                           std::to_string(server_.port()) + R"(/devtools/browser/peer"})";
                  net::Headers headers;
                  headers.add("Content-Type", "application/json");
                  co_await res.send(status_, std::move(headers), std::move(body));
                }),
        version_body_(std::move(version_body)) {
    server_.on_websocket({}, [script = std::move(script)](const net::ServerRequest&,
                                                          net::WebSocket& ws) -> boost::asio::awaitable<void> {
      co_await script(ws);
    });
    (void)server_.listen();
  }

  std::uint16_t port() const { return server_.port(); }
  std::string address() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/page/x"; }
  void set_status(int status) { status_ = status; }

 private:
  net::HttpServer server_;
  std::string version_body_;
  int status_ = 200;
};

}  // namespace cvn::chrome::test
