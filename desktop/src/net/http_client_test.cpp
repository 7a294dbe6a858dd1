#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "support/http_fetch.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::net {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::ScriptedHttpServer;
using test::ScriptedReply;

using test::Fetched;

class HttpClientTest : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  ScriptedHttpServer server_;

  // Sends and reads the body chunk by chunk.
  Fetched fetch(HttpClient& client, Request req, RequestOptions opt = {}) {
    return test::run_sync(rt_, test::fetch_chunks(client, std::move(req), std::move(opt)));
  }

  Fetched fetch(Request req, RequestOptions opt = {}) {
    HttpClient client(rt_.executor().inner());
    return fetch(client, std::move(req), std::move(opt));
  }

  Request get(std::string_view path = "/") { return Request{"GET", server_.url(path), {}, {}}; }
};

TEST_F(HttpClientTest, SendsTheRequestAsBuiltAndReadsTheReply) {
  server_.enqueue(ScriptedReply::json(201, R"({"ok":true})").with_header("X-Trace", "a").with_header("x-trace", "b"));
  Request req{"POST", server_.url("/v1/messages?x=1"), {}, R"({"q":1})"};
  req.headers.add("Authorization", "Bearer k");
  req.headers.add("X-Second", "2");
  req.headers.add("x-first", "1");
  auto f = fetch(req);

  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.body(), R"({"ok":true})");
  EXPECT_EQ(f.headers.get("CONTENT-TYPE").value_or(""), "application/json");
  auto traces = f.headers.get_all("X-TRACE");
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "a");
  EXPECT_EQ(traces[1], "b");

  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/messages?x=1");
  EXPECT_EQ(got[0].body, R"({"q":1})");
  EXPECT_EQ(got[0].header("authorization"), "Bearer k");
  EXPECT_FALSE(got[0].has_header("content-type")) << "no form content type of the library's own";
  EXPECT_FALSE(got[0].has_header("expect"));
  std::vector<std::string> mine;
  for (const auto& [n, v] : got[0].headers) {
    if (n == "Authorization" || n == "X-Second" || n == "x-first") mine.push_back(n);
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"Authorization", "X-Second", "x-first"}));
}

TEST_F(HttpClientTest, MethodsWithoutBodyAndEmptyHeaderValues) {
  for (std::string method : {"DELETE", "GET", "PUT"}) {
    server_.enqueue(ScriptedReply::text(200, "x"));
    Request req{method, server_.url("/m"), {{"X-Empty", ""}}, {}};
    auto f = fetch(req);
    ASSERT_EQ(f.error, "") << method;
    auto last = server_.requests().back();
    EXPECT_EQ(last.method, method);
    EXPECT_TRUE(last.has_header("x-empty")) << method;
    EXPECT_EQ(last.header("content-length"), method == "PUT" ? "0" : "") << method;
  }
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithLineBreaksBeforeSending) {
  for (std::string bad : std::vector<std::string>{"k\r\nX-Injected: 1", "k\n", "k\r", std::string("k\0x", 3)}) {
    Request req = get();
    req.headers.add("Authorization", bad);
    auto f = fetch(req);
    EXPECT_NE(f.error.find("invalid value for header \"Authorization\""), std::string::npos) << f.error;
  }
  Request bad_name = get();
  bad_name.headers.add("Bad Name", "v");
  EXPECT_NE(fetch(bad_name).error.find("invalid header name"), std::string::npos);
  EXPECT_EQ(server_.connections_accepted(), 0u);
}

TEST_F(HttpClientTest, HeadDeadlineCoversTheHeadOnly) {
  // A slow head fails with a time-out ...
  ScriptedReply slow_head = ScriptedReply::text(200, "late");
  slow_head.stall_before_head = 3s;
  server_.enqueue(slow_head);
  auto t0 = std::chrono::steady_clock::now();
  auto f = fetch(get(), RequestOptions().with_head_timeout(200ms));
  EXPECT_NE(f.error.find("timed out"), std::string::npos) << f.error;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  // ... while a slow body after a quick head is read to its end.
  ScriptedReply slow_body;
  slow_body.framing = ScriptedReply::Framing::chunked;
  slow_body.pieces = {"a", "b", "c"};
  slow_body.stall_after_head = 300ms;
  slow_body.piece_delay = 300ms;
  server_.enqueue(slow_body);
  f = fetch(get(), RequestOptions().with_head_timeout(200ms));
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.body(), "abc");
}

TEST_F(HttpClientTest, TotalTimeoutCoversTheBody) {
  ScriptedReply slow_body;
  slow_body.framing = ScriptedReply::Framing::chunked;
  slow_body.pieces = {"a", "b"};
  slow_body.piece_delay = 2s;
  server_.enqueue(slow_body);
  auto f = fetch(get(), RequestOptions().with_total_timeout(300ms));
  EXPECT_NE(f.error.find("timed out"), std::string::npos) << f.error;
  EXPECT_EQ(f.body(), "a");
}

TEST_F(HttpClientTest, ChunksArriveAsTheServerWroteThem) {
  // Pieces cut inside a two-byte UTF-8 character and between CR and LF.
  const std::vector<std::string> pieces = {"data: caf\xc3", "\xa9\r", "\n\r\n", "data: [DONE]\n\n"};
  for (auto framing : {ScriptedReply::Framing::chunked, ScriptedReply::Framing::length,
                       ScriptedReply::Framing::close}) {
    ScriptedReply r = ScriptedReply::sse(pieces, 150ms);
    r.framing = framing;
    server_.enqueue(r);
    auto f = fetch(get());
    ASSERT_EQ(f.error, "") << static_cast<int>(framing);
    EXPECT_EQ(f.chunks, pieces) << static_cast<int>(framing);
  }
}

TEST_F(HttpClientTest, CancelStopsTheRequestMidBody) {
  server_.enqueue(ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}, 1s));
  rt::CancelToken token;
  HttpClient client(rt_.executor().inner());
  auto [first, after, waited] = test::run_sync(rt_, [&]() -> awaitable<std::tuple<std::string, std::string, std::chrono::nanoseconds>> {
    auto reply = co_await client.send(get(), RequestOptions().with_cancel(token));
    auto c1 = co_await reply->next_chunk();
    // Cancel while the next read waits for the server.
    rt::spawn(rt_.executor(), [&token]() -> awaitable<void> {
      co_await rt::sleep(100ms);
      token.cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto c2 = co_await reply->next_chunk();
    co_return std::tuple{**c1, c2 ? std::string("no error") : c2.error(), std::chrono::steady_clock::now() - t0};
  }());
  EXPECT_EQ(first, "data: 1\n\n");
  EXPECT_EQ(after, kRequestCancelled);
  EXPECT_LT(waited, 800ms);

  // A token cancelled before sending sends nothing.
  rt::CancelToken done;
  done.cancel();
  auto f = fetch(get(), RequestOptions().with_cancel(done));
  EXPECT_EQ(f.error, kRequestCancelled);
}

TEST_F(HttpClientTest, ChunkReadRacedAgainstTimerLosesNothing) {
  server_.enqueue(ScriptedReply::sse({"one", "two"}, 400ms));
  HttpClient client(rt_.executor().inner());
  auto seen = test::run_sync(rt_, [&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto reply = co_await client.send(get());
    for (int i = 0; i < 40; ++i) {
      auto r = co_await rt::with_timeout(50ms, reply->next_chunk());
      if (!r) continue;  // silence: read again
      if (!*r || !**r) break;
      out.push_back(***r);
    }
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST_F(HttpClientTest, DecodesCompressedBodies) {
  static const char gz[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xc8\x48"
      "\xcd\xc9\xc9\x57\x38\xbc\x52\x21\x79\x54\x6c\xc0\xc4\x00\x03\x77\x7d\x34\x90\x01\x00\x00";
  ScriptedReply r = ScriptedReply::text(200, std::string(gz, sizeof gz - 1));
  r.with_header("Content-Encoding", "gzip");
  server_.enqueue(r);
  auto f = fetch(get());
  ASSERT_EQ(f.error, "");
  std::string want;
  for (int i = 0; i < 20; ++i) want += "compressed hello \xc3\xa9 ";
  EXPECT_EQ(f.body(), want);
  EXPECT_NE(server_.requests()[0].header("accept-encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, ReadAllKeepsToItsLimit) {
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  // A tiny buffer makes the transfer pause and resume many times on the way.
  HttpClient client(rt_.executor().inner(), {.max_buffered = 64 * 1024});
  for (std::size_t size : {kLimit, kLimit + 1}) {
    ScriptedReply r;
    r.framing = ScriptedReply::Framing::chunked;
    for (std::size_t done = 0; done < size; done += 100'000) {
      r.pieces.push_back(std::string(std::min<std::size_t>(100'000, size - done), static_cast<char>('a' + done % 26)));
    }
    server_.enqueue(r);
    auto got = test::run_sync(rt_, [&]() -> awaitable<Result<std::string>> {
      auto reply = co_await client.send(get());
      if (!reply) co_return fail(reply.error());
      co_return co_await reply->read_all(kLimit);
    }());
    if (size == kLimit) {
      ASSERT_TRUE(got) << got.error();
      std::string want;
      for (const auto& p : r.pieces) want += p;
      EXPECT_TRUE(*got == want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "body too large: more than 4194304 bytes");
    }
  }
}

// `size` zero bytes compressed (about a thousandth of the size): gzip, or
// deflate zlib-wrapped (window bits 15) or raw (-15).
std::string compressed_zeros(std::size_t size, int window_bits = 15 + 16) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (std::size_t left = size;;) {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

std::size_t peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<std::size_t>(u.ru_maxrss) * 1024;
}

TEST_F(HttpClientTest, CompressedBodiesAreInflatedOnlyUpToTheReadersLimit) {
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  const std::string bomb = compressed_zeros(256 * 1024 * 1024);
  ASSERT_LT(bomb.size(), 1024u * 1024);
  HttpClient client(rt_.executor().inner());
  const auto read = [&](std::size_t limit) {
    ScriptedReply r = ScriptedReply::text(200, bomb);
    r.with_header("Content-Encoding", "gzip");
    server_.enqueue(r);
    return test::run_sync(rt_, [&]() -> awaitable<Result<std::string>> {
      auto reply = co_await client.send(get());
      if (!reply) co_return fail(reply.error());
      co_return co_await reply->read_all(limit);
    }());
  };
  // Warm: the runtime, the connection pool and the server are in place first.
  auto small = read(1024);
  ASSERT_FALSE(small);
  const std::size_t before = peak_rss_bytes();
  auto got = read(kLimit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "body too large: more than 4194304 bytes");
  // The process's peak grew by no more than the body the reader keeps, the
  // pieces on their way to it and a little room.
  EXPECT_LT(peak_rss_bytes() - before, 2 * kLimit + 4 * 1024 * 1024);
}

TEST_F(HttpClientTest, CodedBodiesDecodeOrFail) {
  const std::string zeros(100'000, '\0');
  const std::string gz = compressed_zeros(zeros.size());
  // "brotli hello é brotli hello é brotli hello", br-compressed.
  const std::string br(
      "\x1b\x2b\x00\xf8\x9d\x09\x76\x6c\x95\x41\xec\x75\xf1\x5a\x0c\x2d\x75\x58\x82\xb0\xd1\x55\x99\x5c\xb2\xa5\xbd\x05"
      "\x53\x31\x80\xe6\x8b\xb2\x03",
      35);
  const std::string hello = "brotli hello \xc3\xa9 brotli hello \xc3\xa9 brotli hello";
  struct Case {
    const char* name;
    const char* coding;
    std::string body;
    std::string decoded;
    const char* error_part;  // nullptr: decodes to `decoded`
  } cases[] = {
      {"gzip", "gzip", gz, zeros, nullptr},
      {"gzip, upper case and blanks", " GZIP ", gz, zeros, nullptr},
      {"deflate", "deflate", compressed_zeros(zeros.size(), 15), zeros, nullptr},
      {"raw deflate", "deflate", compressed_zeros(zeros.size(), -15), zeros, nullptr},
      {"br", "br", br, hello, nullptr},
      {"br cut short", "br", br.substr(0, 20), "", "error decoding reply body (the compressed body ended early)"},
      {"gzip cut short", "gzip", gz.substr(0, gz.size() / 2), "",
       "error decoding reply body (the compressed body ended early)"},
      {"not gzip at all", "gzip", "plain text", "", "error decoding reply body"},
      {"a coding this client does not know", "zstd", "x", "", "unsupported content encoding \"zstd\""},
      {"identity passes as is", "identity", "as is", "as is", nullptr},
  };
  for (const auto& c : cases) {
    ScriptedReply r = ScriptedReply::text(200, c.body);
    r.with_header("Content-Encoding", c.coding);
    server_.enqueue(r);
    auto f = fetch(get());
    if (!c.error_part) {
      EXPECT_EQ(f.error, "") << c.name;
      EXPECT_TRUE(f.body() == c.decoded) << c.name;
    } else {
      EXPECT_NE(f.error.find(c.error_part), std::string::npos) << c.name << ": " << f.error;
    }
  }
}

TEST_F(HttpClientTest, ManyTasksShareOneClient) {
  // Every reply is eight pieces of one letter, named by the path, so each task
  // can check that it got its own body whole; the small buffer makes every
  // transfer pause and resume while the others run.
  constexpr std::size_t kPiece = 40'000;
  server_.set_responder([](const test::RecordedRequest& r) {
    ScriptedReply reply;
    reply.framing = ScriptedReply::Framing::chunked;
    for (int i = 0; i < 8; ++i) reply.pieces.push_back(std::string(kPiece, r.target.back()));
    return reply;
  });
  HttpClient client(rt_.executor().inner(), {.max_buffered = 16 * 1024});
  auto task = [&](int n) -> awaitable<std::string> {
    for (int round = 0; round < 10; ++round) {
      const char letter = static_cast<char>('a' + (n * 10 + round) % 26);
      auto reply = co_await client.send(Request("GET", server_.url(std::string("/t/") + letter)));
      if (!reply) co_return "send: " + reply.error();
      if (round % 3 == 2) {
        // Dropped after its first piece: the transfer ends while the others go on.
        auto first = co_await reply->next_chunk();
        if (!first || !*first || (*first)->empty() || (*first)->front() != letter) co_return "first piece";
        continue;
      }
      auto body = co_await reply->read_all();
      if (!body) co_return "read: " + body.error();
      if (*body != std::string(8 * kPiece, letter)) co_return std::string("wrong body for ") + letter;
    }
    co_return "";
  };
  std::vector<std::future<std::string>> runs;
  for (int n = 0; n < 8; ++n) runs.push_back(boost::asio::co_spawn(rt_.executor(), task(n), boost::asio::use_future));
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(r.get(), "");
  }
}

TEST_F(HttpClientTest, ReusesOneConnection) {
  HttpClient client(rt_.executor().inner());
  for (int i = 0; i < 5; ++i) {
    server_.enqueue(ScriptedReply::text(200, "ok"));
    EXPECT_EQ(fetch(client, get()).body(), "ok");
  }
  EXPECT_EQ(server_.connections_accepted(), 1u);
}

// Finished transfers leave their handles to later requests of the client:
// nothing of one request may reach the next one.
TEST_F(HttpClientTest, ARequestCarriesNothingOfTheOneBefore) {
  HttpClient client(rt_.executor().inner());
  auto redirect = ScriptedReply::text(302, "moved").with_header("Location", "/there");
  server_.enqueue(redirect);
  server_.enqueue(ScriptedReply::text(200, "arrived"));
  Request put{"PUT", server_.url("/first"), {{"Authorization", "Bearer k"}}, "abc"};
  EXPECT_EQ(fetch(client, put, RequestOptions().with_redirects()).body(), "arrived");

  server_.enqueue(redirect);
  auto f = fetch(client, get("/second"));
  EXPECT_EQ(f.status, 302) << "redirects stay off unless asked";
  auto last = server_.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.target, "/second");
  EXPECT_FALSE(last.has_header("authorization"));
  EXPECT_FALSE(last.has_header("content-length"));
  EXPECT_EQ(last.body, "");

  // A pinned name is known to that request alone.
  const std::string pinned = "http://pinned.invalid:" + std::to_string(server_.port()) + "/p";
  server_.enqueue(ScriptedReply::text(200, "pinned"));
  EXPECT_EQ(fetch(client, Request{"GET", pinned, {}, {}}, RequestOptions().with_pinned_addresses({"127.0.0.1"})).body(),
            "pinned");
  auto unpinned = fetch(client, Request{"GET", pinned, {}, {}});
  EXPECT_NE(unpinned.error.find("dns error"), std::string::npos) << unpinned.error;
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  auto redirect = ScriptedReply::text(302, "moved").with_header("Location", "/there");
  server_.enqueue(redirect);
  auto f = fetch(get("/here"));
  EXPECT_EQ(f.status, 302);
  EXPECT_EQ(f.headers.get("location").value_or(""), "/there");

  server_.enqueue(redirect);
  server_.enqueue(ScriptedReply::text(200, "arrived"));
  f = fetch(get("/here"), RequestOptions().with_redirects());
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body(), "arrived");
  EXPECT_EQ(server_.requests().back().target, "/there");
}

TEST_F(HttpClientTest, ProxyPerRequestAndNeverForLoopback) {
  ScriptedHttpServer proxy;
  proxy.set_responder([](const test::RecordedRequest&) { return ScriptedReply::text(200, "via proxy"); });
  // A request naming a proxy goes through it with the absolute address ...
  auto f = fetch(Request{"GET", "http://example.invalid/p", {}, {}}, RequestOptions().with_proxy(proxy.url()));
  EXPECT_EQ(f.body(), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://example.invalid/p");

  // ... but a loopback address is reached directly, whatever the settings say.
  HttpClient client(rt_.executor().inner(), {.proxy = proxy.url()});
  server_.enqueue(ScriptedReply::text(200, "direct"));
  EXPECT_EQ(fetch(client, get()).body(), "direct");
  EXPECT_EQ(proxy.request_count(), 1u);
}

TEST_F(HttpClientTest, PinnedHostConnectsToTheGivenAddress) {
  server_.enqueue(ScriptedReply::text(200, "pinned"));
  std::string url = "http://pinned.invalid:" + std::to_string(server_.port()) + "/x";
  auto f = fetch(Request{"GET", url, {}, {}}, RequestOptions().with_pinned_addresses({"127.0.0.1"}));
  EXPECT_EQ(f.body(), "pinned");
  EXPECT_EQ(server_.requests()[0].header("host"), "pinned.invalid:" + std::to_string(server_.port()));

  // A pinned request opens no socket to any other address, even where the URL names one itself.
  const std::string literal = server_.url("/y");
  auto elsewhere = fetch(Request{"GET", literal, {}, {}}, RequestOptions().with_pinned_addresses({"127.0.0.2"}));
  EXPECT_FALSE(elsewhere.error.empty());
  EXPECT_EQ(server_.request_count(), 1u);
  server_.enqueue(ScriptedReply::text(200, "same"));
  EXPECT_EQ(fetch(Request{"GET", literal, {}, {}}, RequestOptions().with_pinned_addresses({"127.0.0.1"})).body(),
            "same");
}

TEST_F(HttpClientTest, TransportFailuresHaveClassifiableTexts) {
  // A port where nothing listens.
  // A port bound but not listening: refused, and no other test can take it meanwhile.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket held(io);
  held.open(boost::asio::ip::tcp::v4());
  held.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t closed_port = held.local_endpoint().port();
  auto f = fetch(Request{"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, {}});
  EXPECT_NE(f.error.find("error sending request"), std::string::npos) << f.error;
  EXPECT_NE(f.error.find("connection"), std::string::npos) << f.error;

  f = fetch(Request{"GET", "http://no-such-host.invalid/", {}, {}}, RequestOptions().with_proxy(""));
  EXPECT_NE(f.error.find("dns error"), std::string::npos) << f.error;

  // Reset in the middle of the body: the pieces before it arrive, then the error.
  ScriptedReply reset;
  reset.framing = ScriptedReply::Framing::chunked;
  reset.pieces = {"first", "second"};
  reset.piece_delay = 100ms;
  reset.reset_after_pieces = 1;
  server_.enqueue(reset);
  f = fetch(get());
  EXPECT_EQ(f.body(), "first");
  EXPECT_NE(f.error.find("connection"), std::string::npos) << f.error;

  for (std::string bad : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
    f = fetch(Request{"GET", bad, {}, {}});
    EXPECT_NE(f.error.find("error sending request"), std::string::npos) << bad << ": " << f.error;
  }
}

TEST(TransportErrorText, NamesTheKindOfFailure) {
  struct Case {
    int code;
    std::string_view phrase;
  };
  for (auto [code, phrase] : {Case{6, "dns error"}, Case{5, "dns error"}, Case{7, "connection"},
                              Case{28, "timed out"}, Case{52, "connection"}, Case{55, "error sending request"},
                              Case{56, "connection"}, Case{18, "connection"}, Case{35, "error sending request"},
                              Case{60, "error sending request"}}) {
    auto text = transport_error_text(code, "", "api.example.com");
    EXPECT_NE(text.find(phrase), std::string::npos) << code << ": " << text;
  }
}

}  // namespace
}  // namespace cvn::net
