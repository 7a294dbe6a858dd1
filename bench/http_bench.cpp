// The HTTP client against the loopback server: 10,000 small keep-alive
// requests one after the other and a 200 MB streamed body, each compared in
// the same run with a plain blocking libcurl easy loop against the same server.
// The work is split into rounds that alternate between the two, so that the
// machine's drift during the run (other load, frequency changes) hits both
// alike; the ratio given is the client's median round throughput over the
// loop's, and the range is that of the single rounds' ratios.
// The blocking loop runs on a thread of its own, as the client runs on its
// runtime's threads: on this kind of machine the same loop is up to half
// again as fast on the process's first thread, which would measure thread
// placement rather than the client.
// A bare socket doing the same small requests on the client's runtime shows
// how much of a gap is the runtime's thread hand-offs rather than the client.
//
//   http_bench [rounds]      CVN_BENCH_CLIENT_THREADS=n sets the client runtime's threads
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>
#include <pthread.h>
#include <sched.h>

#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "rt/runtime.hpp"

namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr int kSmallRequests = 10'000;
constexpr std::size_t kBigBytes = 200u * 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kStreamRounds = 11;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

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

unsigned client_threads() {
  const char* v = std::getenv("CVN_BENCH_CLIENT_THREADS");
  return v ? static_cast<unsigned>(std::atoi(v)) : 0;
}

// Threads take the CPU set of the thread that makes them. The server gets
// the upper half of the CPUs and everything on the client side (the client's
// runtime, the blocking loop's threads) the lower half, so that both clients
// meet the same placement and never share a CPU with the server.
bool pin_to_half(bool upper) {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < 4) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned i = upper ? n / 2 : 0; i < (upper ? n : n / 2); ++i) CPU_SET(i, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The server runs on a runtime of its own, so that the client under test and
// the blocking loop both have the server's threads to themselves.
struct Loopback {
  bool server_pinned = pin_to_half(true);
  cvn::rt::Runtime server_rt{cvn::rt::RuntimeSettings{.io_threads = 2}};
  bool client_pinned = pin_to_half(false);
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

// One round of `n` small requests with the client; the latency of each in µs.
std::vector<double> small_client(cvn::net::HttpClient& client, int n) {
  auto& lb = loopback();
  std::vector<double> lat;
  lat.reserve(static_cast<std::size_t>(n));
  run([&]() -> awaitable<void> {
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      auto reply = co_await client.send(cvn::net::Request("GET", lb.base + "/small"));
      if (!reply) throw std::runtime_error(reply.error());
      auto body = co_await reply->read_all();
      if (!body || *body != "ok") throw std::runtime_error("bad reply");
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }());
  return lat;
}

// Runs `fn` on a thread of its own and waits for it.
template <class F>
auto off_main(F fn) {
  std::invoke_result_t<F> out;
  std::thread th([&] { out = fn(); });
  th.join();
  return out;
}

std::vector<double> small_blocking(CURL* e, int n) {
  std::vector<double> lat;
  lat.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (curl_easy_perform(e) != CURLE_OK) throw std::runtime_error("blocking request failed");
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return lat;
}

// The floor any client on this runtime can reach: a keep-alive socket that
// writes a fixed request and reads the fixed reply, no HTTP library at all.
double small_bare_socket(int n) {
  auto& lb = loopback();
  const std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto start = Clock::now();
  run([&]() -> awaitable<void> {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket sock(ex);
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), lb.server.port());
    co_await sock.async_connect(server, asio::use_awaitable);
    asio::streambuf in;
    for (int i = 0; i < n; ++i) {
      co_await asio::async_write(sock, asio::buffer(request), asio::use_awaitable);
      // The reply is the head and the two-byte body "ok".
      std::size_t head = co_await asio::async_read_until(sock, in, "\r\n\r\n", asio::use_awaitable);
      if (in.size() < head + 2) {
        co_await asio::async_read(sock, in, asio::transfer_exactly(head + 2 - in.size()), asio::use_awaitable);
      }
      in.consume(head + 2);
    }
  }());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to stream the big body with the client.
double stream_client(cvn::net::HttpClient& client) {
  auto& lb = loopback();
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
  if (got != kBigBytes) throw std::runtime_error("short body");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double stream_blocking(CURL* e, std::size_t& bytes) {
  bytes = 0;
  auto start = Clock::now();
  if (curl_easy_perform(e) != CURLE_OK || bytes != kBigBytes) throw std::runtime_error("blocking stream failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int per_round = kSmallRequests / rounds;
  auto& lb = loopback();
  cvn::net::HttpClient client(lb.rt.executor().inner());

  std::size_t bytes = 0;
  const std::string small_url = lb.base + "/small";
  const std::string big_url = lb.base + "/big";
  CURL* small = curl_easy_init();
  curl_easy_setopt(small, CURLOPT_URL, small_url.c_str());
  curl_easy_setopt(small, CURLOPT_WRITEFUNCTION, &count_bytes);
  curl_easy_setopt(small, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(small, CURLOPT_PROXY, "");
  CURL* big = curl_easy_init();
  curl_easy_setopt(big, CURLOPT_URL, big_url.c_str());
  curl_easy_setopt(big, CURLOPT_WRITEFUNCTION, &count_bytes);
  curl_easy_setopt(big, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(big, CURLOPT_PROXY, "");
  curl_easy_setopt(big, CURLOPT_BUFFERSIZE, 64L * 1024);  // as the client under test

  try {
    // Both sides open their connection before anything is timed.
    (void)small_client(client, 10);
    (void)small_blocking(small, 10);

    std::vector<double> client_lat, blocking_lat, ratios, rps_client, rps_blocking;
    double client_secs = 0, blocking_secs = 0, socket_secs = 0;
    for (int r = 0; r < rounds; ++r) {
      // Alternate which side goes first, so neither always follows the other.
      std::vector<double> a, b;
      if (r % 2 == 0) {
        a = small_client(client, per_round);
        b = off_main([&] { return small_blocking(small, per_round); });
      } else {
        b = off_main([&] { return small_blocking(small, per_round); });
        a = small_client(client, per_round);
      }
      client_secs += sum(a) / 1e6;
      blocking_secs += sum(b) / 1e6;
      ratios.push_back(sum(b) / sum(a));
      rps_client.push_back(per_round / (sum(a) / 1e6));
      rps_blocking.push_back(per_round / (sum(b) / 1e6));
      client_lat.insert(client_lat.end(), a.begin(), a.end());
      blocking_lat.insert(blocking_lat.end(), b.begin(), b.end());
      socket_secs += small_bare_socket(per_round);
    }
    const double n = static_cast<double>(per_round) * rounds;
    std::printf("small keep-alive requests: ratio %.2f (%d rounds, %.2f to %.2f; client", median(rps_client) / median(rps_blocking),
                rounds, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  %.0f req/s, p50 %.0f us, p99 %.0f us; blocking loop %.0f req/s, p50 %.0f us, p99 %.0f us)\n",
                n / client_secs, percentile(client_lat, 0.5), percentile(client_lat, 0.99), n / blocking_secs,
                percentile(blocking_lat, 0.5), percentile(blocking_lat, 0.99));
    std::printf("bare socket on the client's runtime: ratio %.2f (%.0f req/s)\n", blocking_secs / socket_secs,
                n / socket_secs);

    std::vector<double> stream_ratios, mb_client, mb_blocking;
    const double mb = static_cast<double>(kBigBytes) / (1024 * 1024);
    for (int r = 0; r < kStreamRounds; ++r) {
      double a, b;
      if (r % 2 == 0) {
        a = stream_client(client);
        b = off_main([&] { return stream_blocking(big, bytes); });
      } else {
        b = off_main([&] { return stream_blocking(big, bytes); });
        a = stream_client(client);
      }
      stream_ratios.push_back(b / a);
      mb_client.push_back(mb / a);
      mb_blocking.push_back(mb / b);
    }
    std::printf("200 MB streamed body: ratio %.2f (%d rounds, %.2f to %.2f; client %.0f MB/s, blocking loop %.0f MB/s)\n",
                median(mb_client) / median(mb_blocking), kStreamRounds, *std::min_element(stream_ratios.begin(), stream_ratios.end()),
                *std::max_element(stream_ratios.begin(), stream_ratios.end()), median(mb_client), median(mb_blocking));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
  curl_easy_cleanup(small);
  curl_easy_cleanup(big);
  return 0;
}
