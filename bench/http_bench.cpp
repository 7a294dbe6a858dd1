// The HTTP client against the loopback server: 10,000 small keep-alive
// requests one after the other and one 200 MB streamed body, each compared in
// the same run with a plain blocking libcurl easy loop against the same server.
// Prints the throughput ratios (client / blocking loop) and p50/p99 latencies.
// A bare socket doing the same small requests on the client's runtime shows
// how much of a gap is the runtime's thread hand-offs rather than the client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>

#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "rt/runtime.hpp"

namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr int kSmallRequests = 10'000;
constexpr std::size_t kBigBytes = 200u * 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

struct Latencies {
  std::vector<double> us;
  double percentile(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))];
  }
};

struct Results {
  double async_rps = 0, blocking_rps = 0, socket_rps = 0;
  double async_mbps = 0, blocking_mbps = 0;
  double async_p50 = 0, async_p99 = 0, blocking_p50 = 0, blocking_p99 = 0;
} results;

awaitable<void> serve(cvn::net::ServerRequest& req, cvn::net::Responder& res) {
  if (req.target == "/big") {
    static const std::string piece(kPiece, 'x');
    cvn::net::Headers h{{"Content-Type", "application/octet-stream"}};
    co_await res.begin(200, std::move(h));
    for (std::size_t sent = 0; sent < kBigBytes; sent += kPiece) {
      if (!co_await res.write(piece)) co_return;
    }
    co_await res.end();
    co_return;
  }
  cvn::net::Headers h{{"Content-Type", "text/plain"}};
  co_await res.send(200, std::move(h), "ok");
}

// The server runs on a runtime of its own, so that the client under test and
// the blocking loop both have the server's threads to themselves.
unsigned client_threads() {
  const char* v = std::getenv("CVN_BENCH_CLIENT_THREADS");
  return v ? static_cast<unsigned>(std::atoi(v)) : 0;
}

struct Loopback {
  cvn::rt::Runtime server_rt{cvn::rt::RuntimeSettings{.io_threads = 2}};
  cvn::rt::Runtime rt{cvn::rt::RuntimeSettings{.io_threads = client_threads()}};
  cvn::net::HttpServer server{server_rt.executor().inner(), serve};
  std::string base;
  Loopback() {
    (void)server.listen();
    base = "http://127.0.0.1:" + std::to_string(server.port());
  }
};

Loopback& loopback() {
  static Loopback lb;
  return lb;
}

template <class T>
T run(awaitable<T> op) {
  return boost::asio::co_spawn(loopback().rt.executor(), std::move(op), boost::asio::use_future).get();
}

size_t count_bytes(char*, size_t size, size_t n, void* ud) {
  *static_cast<std::size_t*>(ud) += size * n;
  return size * n;
}

void BM_SmallKeepAlive_Client(benchmark::State& state) {
  auto& lb = loopback();
  cvn::net::HttpClient client(lb.rt.executor().inner());
  Latencies lat;
  for (auto _ : state) {
    lat.us.clear();
    auto start = Clock::now();
    run([&]() -> awaitable<void> {
      for (int i = 0; i < kSmallRequests; ++i) {
        auto t0 = Clock::now();
        auto reply = co_await client.send(cvn::net::Request("GET", lb.base + "/small"));
        if (!reply) throw std::runtime_error(reply.error());
        auto body = co_await reply->read_all();
        benchmark::DoNotOptimize(body);
        lat.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    results.async_rps = kSmallRequests / secs;
  }
  results.async_p50 = lat.percentile(0.50);
  results.async_p99 = lat.percentile(0.99);
  state.counters["req_per_s"] = results.async_rps;
  state.counters["p50_us"] = results.async_p50;
  state.counters["p99_us"] = results.async_p99;
}
BENCHMARK(BM_SmallKeepAlive_Client)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallKeepAlive_BlockingCurl(benchmark::State& state) {
  auto& lb = loopback();
  const std::string url = lb.base + "/small";
  CURL* e = curl_easy_init();
  std::size_t bytes = 0;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &count_bytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  Latencies lat;
  for (auto _ : state) {
    lat.us.clear();
    auto start = Clock::now();
    for (int i = 0; i < kSmallRequests; ++i) {
      auto t0 = Clock::now();
      if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
      lat.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    results.blocking_rps = kSmallRequests / secs;
  }
  curl_easy_cleanup(e);
  results.blocking_p50 = lat.percentile(0.50);
  results.blocking_p99 = lat.percentile(0.99);
  state.counters["req_per_s"] = results.blocking_rps;
  state.counters["p50_us"] = results.blocking_p50;
  state.counters["p99_us"] = results.blocking_p99;
}
BENCHMARK(BM_SmallKeepAlive_BlockingCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor any client on this runtime can reach: a keep-alive socket that
// writes a fixed request and reads the fixed reply, no HTTP library at all.
void BM_SmallKeepAlive_BareSocket(benchmark::State& state) {
  auto& lb = loopback();
  const std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    auto start = Clock::now();
    run([&]() -> awaitable<void> {
      namespace asio = boost::asio;
      auto ex = co_await asio::this_coro::executor;
      asio::ip::tcp::socket sock(ex);
      const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), lb.server.port());
      co_await sock.async_connect(server, asio::use_awaitable);
      asio::streambuf in;
      for (int i = 0; i < kSmallRequests; ++i) {
        co_await asio::async_write(sock, asio::buffer(request), asio::use_awaitable);
        // The reply is the head and the two-byte body "ok".
        std::size_t head = co_await asio::async_read_until(sock, in, "\r\n\r\n", asio::use_awaitable);
        if (in.size() < head + 2) {
          co_await asio::async_read(sock, in, asio::transfer_exactly(head + 2 - in.size()), asio::use_awaitable);
        }
        in.consume(head + 2);
      }
    }());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    results.socket_rps = kSmallRequests / secs;
  }
  state.counters["req_per_s"] = results.socket_rps;
}
BENCHMARK(BM_SmallKeepAlive_BareSocket)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Stream200MB_Client(benchmark::State& state) {
  auto& lb = loopback();
  cvn::net::HttpClient client(lb.rt.executor().inner());
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t got = run([&]() -> awaitable<std::size_t> {
      std::size_t n = 0;
      auto reply = co_await client.send(cvn::net::Request("GET", lb.base + "/big"));
      if (!reply) throw std::runtime_error(reply.error());
      for (;;) {
        auto chunk = co_await reply->next_chunk();
        if (!chunk) throw std::runtime_error(chunk.error());
        if (!*chunk) break;
        n += (*chunk)->size();
      }
      co_return n;
    }());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (got != kBigBytes) state.SkipWithError("short body");
    state.SetIterationTime(secs);
    results.async_mbps = static_cast<double>(got) / (1024 * 1024) / secs;
  }
  state.counters["MB_per_s"] = results.async_mbps;
}
BENCHMARK(BM_Stream200MB_Client)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Stream200MB_BlockingCurl(benchmark::State& state) {
  auto& lb = loopback();
  const std::string url = lb.base + "/big";
  CURL* e = curl_easy_init();
  std::size_t bytes = 0;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &count_bytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);  // as the client under test
  for (auto _ : state) {
    bytes = 0;
    auto start = Clock::now();
    if (curl_easy_perform(e) != CURLE_OK || bytes != kBigBytes) state.SkipWithError("request failed");
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    results.blocking_mbps = static_cast<double>(bytes) / (1024 * 1024) / secs;
  }
  curl_easy_cleanup(e);
  state.counters["MB_per_s"] = results.blocking_mbps;
}
BENCHMARK(BM_Stream200MB_BlockingCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (results.blocking_rps > 0 && results.async_rps > 0) {
    std::printf("small keep-alive requests: ratio %.2f (client %.0f req/s, p50 %.0f us, p99 %.0f us; "
                "blocking loop %.0f req/s, p50 %.0f us, p99 %.0f us)\n",
                results.async_rps / results.blocking_rps, results.async_rps, results.async_p50, results.async_p99,
                results.blocking_rps, results.blocking_p50, results.blocking_p99);
  }
  if (results.blocking_rps > 0 && results.socket_rps > 0) {
    std::printf("bare socket on the client's runtime: ratio %.2f (%.0f req/s)\n",
                results.socket_rps / results.blocking_rps, results.socket_rps);
  }
  if (results.blocking_mbps > 0 && results.async_mbps > 0) {
    std::printf("200 MB streamed body: ratio %.2f (client %.0f MB/s, blocking loop %.0f MB/s)\n",
                results.async_mbps / results.blocking_mbps, results.async_mbps, results.blocking_mbps);
  }
  return 0;
}
