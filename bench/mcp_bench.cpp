// tools/call round trips of the SDK's echo tool: our MCP client and our MCP
// actor against the SDK's own Client (a Node script), all on the same SDK
// servers (stdio and Streamable HTTP) in the same run, one call at a time and
// 16 in flight. Prints calls per second, p50 and p99 for each, and our ratio.
//
//   mcp_bench [calls]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "common/json.hpp"
#include "mcp/actor/mcp_actor.hpp"
#include "mcp/mcp_client.hpp"
#include "platform/os/process.hpp"
#include "rt/runtime.hpp"
#include "support/mcp_peer.hpp"
#include "support/run_sync.hpp"

namespace {

namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures figures(std::vector<double> latencies_ms, double seconds) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  return Figures{latencies_ms.size() / seconds, at(0.5), at(0.99)};
}

boost::asio::awaitable<void> caller(cvn::mcp::McpServerHandle h, int calls, std::vector<double>* out) {
  for (int i = 0; i < calls; ++i) {
    bj::object params{{"name", "echo"}, {"arguments", bj::object{{"text", "ping"}}}};
    std::string method = "tools/call";
    const auto t0 = Clock::now();
    auto answer = co_await cvn::mcp::mcp_request(h, std::move(method), std::move(params), 30s);
    if (!answer) std::fprintf(stderr, "call failed: %s\n", answer.error().c_str());
    out->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
}

boost::asio::awaitable<void> actor_caller(cvn::mcp::McpActorHandle h, int calls, std::vector<double>* out) {
  for (int i = 0; i < calls; ++i) {
    bj::value params(bj::object{{"name", "echo"}, {"arguments", bj::object{{"text", "ping"}}}});
    std::string method = "tools/call";
    const auto t0 = Clock::now();
    const auto deadline = t0 + 30s;
    auto answer = co_await cvn::mcp::mcp_actor_request(h, std::move(method), std::move(params), deadline, deadline);
    if (auto* e = std::get_if<cvn::mcp::McpCallError>(&answer))
      std::fprintf(stderr, "call failed: %s\n", cvn::mcp::mcp_error_text(*e).c_str());
    out->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
}

template <class Handle>
Figures ours(cvn::rt::Runtime& rt, const Handle& h, int calls, int inflight) {
  std::vector<std::vector<double>> lat(inflight);
  std::vector<std::future<void>> done;
  const auto t0 = Clock::now();
  for (int w = 0; w < inflight; ++w) {
    if constexpr (std::is_same_v<Handle, cvn::mcp::McpActorHandle>) {
      done.push_back(
          boost::asio::co_spawn(rt.executor(), actor_caller(h, calls / inflight, &lat[w]), boost::asio::use_future));
    } else {
      done.push_back(
          boost::asio::co_spawn(rt.executor(), caller(h, calls / inflight, &lat[w]), boost::asio::use_future));
    }
  }
  for (auto& d : done) d.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return figures(std::move(all), seconds);
}

Figures sdk(const std::vector<std::string>& target, int calls, int inflight) {
  cvn::os::ProcessOptions o;
  o.argv = {cvn::test::mcp_peer_command()[0], cvn::test::mcp_peer_dir() + "/bench_client.mjs"};
  o.argv.insert(o.argv.end(), target.begin(), target.end());
  o.argv.push_back(std::to_string(calls));
  o.argv.push_back(std::to_string(inflight));
  auto child = cvn::os::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  auto out = child->communicate();
  if (!out) throw std::runtime_error(out.error());
  auto v = cvn::json::parse(out->out);
  if (!v || !v->is_object()) throw std::runtime_error("the SDK client said: " + out->out + out->err);
  const auto& o2 = v->as_object();
  return Figures{calls / o2.at("seconds").to_number<double>(), o2.at("p50").to_number<double>(),
                 o2.at("p99").to_number<double>()};
}

struct HttpServer {
  cvn::os::Child child;
  int port = 0;
};

HttpServer start_http_server() {
  cvn::os::ProcessOptions o;
  o.argv = cvn::test::mcp_peer_command({"--http"});
  o.in = cvn::os::Stdio::pipe;
  auto c = cvn::os::spawn(o);
  if (!c) throw std::runtime_error(c.error());
  std::string got;
  while (got.find('\n') == std::string::npos) {
    pollfd p{c->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) throw std::runtime_error("the HTTP server did not start");
    char buf[128];
    const auto n = ::read(c->stdout_fd(), buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the HTTP server ended");
    got.append(buf, static_cast<std::size_t>(n));
  }
  return HttpServer{std::move(*c), std::stoi(got.substr(got.find(' ') + 1))};
}

void row(const char* what, int inflight, const Figures& o, const Figures& s) {
  std::printf("%-12s %2d in flight  ours %8.0f/s p50 %6.3f ms p99 %6.3f ms | SDK %8.0f/s p50 %6.3f ms p99 %6.3f ms | ratio %.2f\n",
              what, inflight, o.per_second, o.p50_ms, o.p99_ms, s.per_second, s.p50_ms, s.p99_ms,
              o.per_second / s.per_second);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto why = cvn::test::mcp_peer_missing()) {
    std::fprintf(stderr, "mcp_bench: %s\n", why->c_str());
    return 1;
  }
  const int calls = argc > 1 ? std::atoi(argv[1]) : 10'000;
  cvn::rt::Runtime rt{cvn::rt::RuntimeSettings{4, 2}};

  bj::array args{cvn::test::mcp_peer_dir() + "/server.mjs"};
  bj::object stdio_entry{{"id", "bench"}, {"command", cvn::test::mcp_peer_command()[0]}, {"args", args}};
  auto stdio = cvn::mcp::new_mcp_server_handle(rt.executor(), stdio_entry, nullptr);
  cvn::test::run_sync(rt, cvn::mcp::mcp_stdio_client_start(stdio), 60s);

  auto server = start_http_server();
  const auto url = fmt::format("http://127.0.0.1:{}/mcp", server.port);
  bj::object http_entry{{"id", "bench"}, {"transport", "http"}, {"url", url}};
  auto http = cvn::mcp::new_mcp_server_handle(rt.executor(), http_entry, nullptr);
  cvn::test::run_sync(rt, cvn::mcp::mcp_stdio_client_start(http), 60s);
  if (stdio.status().state != "ready" || http.status().state != "ready") {
    std::fprintf(stderr, "mcp_bench: a server did not start: %s %s\n", stdio.status().error.c_str(),
                 http.status().error.c_str());
    return 1;
  }

  // The actors of the plugin hub's servers, on the same two servers' kinds.
  auto limits = cvn::mcp::default_mcp_connection_limits();
  cvn::mcp::McpServerConfig stdio_config;
  stdio_config.id = "bench";
  stdio_config.transport = cvn::mcp::McpStdioLaunch{cvn::test::mcp_peer_command()[0],
                                                    {cvn::test::mcp_peer_dir() + "/server.mjs"}, {}, false};
  auto stdio_actor = cvn::mcp::open_mcp_transport(rt.executor(), stdio_config, nullptr, limits);
  cvn::mcp::McpServerConfig http_config;
  http_config.id = "bench";
  http_config.transport = cvn::mcp::McpHttpServer{url, {}, false};
  auto http_actor = cvn::mcp::open_mcp_transport(rt.executor(), http_config, nullptr, limits);

  // Each actor starts its server on its first call; that start is not measured.
  std::vector<double> warm;
  cvn::test::run_sync(rt, actor_caller(stdio_actor, 1, &warm), 60s);
  cvn::test::run_sync(rt, actor_caller(http_actor, 1, &warm), 60s);

  std::printf("%d tools/call round trips of the echo tool\n", calls);
  for (int inflight : {1, 16}) {
    const auto sdk_stdio = sdk({"stdio"}, calls, inflight);
    row("stdio", inflight, ours(rt, stdio, calls, inflight), sdk_stdio);
    row("stdio actor", inflight, ours(rt, stdio_actor, calls, inflight), sdk_stdio);
    const auto sdk_http = sdk({"http", url}, calls, inflight);
    row("http", inflight, ours(rt, http, calls, inflight), sdk_http);
    row("http actor", inflight, ours(rt, http_actor, calls, inflight), sdk_http);
  }
  (void)cvn::mcp::close_mcp_actor(stdio_actor);
  (void)cvn::mcp::close_mcp_actor(http_actor);
  cvn::test::run_sync(rt, cvn::mcp::close_mcp_client(stdio));
  cvn::test::run_sync(rt, cvn::mcp::close_mcp_client(http));
  (void)server.child.kill_tree(SIGKILL);
  (void)server.child.wait();
  return 0;
}
