#include "brain/providers/sse_reader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
  EventStreamSplitter s;
  std::vector<std::string> out;
  for (const auto& c : chunks) s.feed(c, [&](std::string_view d) {
      out.emplace_back(d);
      return true;
    });
  return out;
}

TEST(EventSplitting, SameEventsWhereverTheChunksBreak) {
  struct Case {
    std::string stream;
    std::vector<std::string> data;
  } cases[] = {
      {"data: {\"a\":1}\n\ndata:{\"b\":2}\n\n", {R"({"a":1})", R"({"b":2})"}},
      {"data: {\"a\":1}\r\n\r\ndata: {\"b\":2}\r\n\r\n", {R"({"a":1})", R"({"b":2})"}},
      {"event: delta\ndata: {\"x\":\n data: skipped\ndata: 1}\nid: 4\n\n", {"{\"x\":\n1}"}},
      {"data:   padded \t\n\n: comment\n\nevent: ping\n\nDATA: no\n\n", {"padded"}},
      {"data: \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n\n", {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}},
      {"data: a\xff" "b\n\n", {"a\xef\xbf\xbd" "b"}},
      {"data: \xc2\xa0nbsp\xe3\x80\x80\n\n", {"nbsp"}},
      // CR LF, LF and a lone CR each end a line, mixed as they come.
      {"data: {\"a\":1}\r\rdata: {\"b\":2}\r\r", {R"({"a":1})", R"({"b":2})"}},
      {"data: 1\r\n\rdata: 2\n\r\ndata: 3\r\r\n: c\r\n\n", {"1", "2", "3"}},
      {"data: a\rdata: b\r\r", {"a\nb"}},
      {"data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
      {"data: last without end\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_all({c.stream}), c.data) << c.stream;
    for (std::size_t i = 0; i <= c.stream.size(); ++i) {
      for (std::size_t j = i; j <= c.stream.size(); j += 3) {
        const auto got = split_all({c.stream.substr(0, i), c.stream.substr(i, j - i), c.stream.substr(j)});
        EXPECT_EQ(got, c.data) << c.stream << " cut at " << i << "," << j;
      }
    }
  }
}

TEST(EventSplitting, ByteByByte) {
  for (std::string_view end : {"\r\n", "\n", "\r"}) {
    std::string stream;
    for (std::string_view line : {"data: {\"t\":\"\xe2\x82\xac\"}", "", ": c", "", "data: 2", ""})
      stream.append(line).append(end);
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(split_all(bytes), (std::vector<std::string>{"{\"t\":\"\xe2\x82\xac\"}", "2"})) << json::dump(boost::json::value(end));
  }
}

TEST(EventSplitting, Utf8TakeKeepsOnlyAnIncompleteTail) {
  std::string buf = "ab\xe2\x82";
  EXPECT_EQ(take_utf8_text(buf), "ab");
  EXPECT_EQ(buf, "\xe2\x82");
  buf += "\xac";
  EXPECT_EQ(take_utf8_text(buf), "\xe2\x82\xac");
  EXPECT_EQ(buf, "");
  buf = "a\xe2\x28" "b\xe2\x82";  // invalid inside: everything goes, tail included
  EXPECT_EQ(take_utf8_text(buf), "a\xef\xbf\xbd(b\xef\xbf\xbd");
  EXPECT_EQ(buf, "");
  EXPECT_EQ(event_data_text("id: 1\ndata:x\ndata:  y  "), "x\ny");
  EXPECT_EQ(event_data_text(" data: x"), "");
}

struct Streamed {
  Status outcome;
  StreamEnd end;
  std::vector<std::string> events;
  std::chrono::milliseconds took{0};
};

class EventStreamTest : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  test::ScriptedHttpServer server_;
  net::HttpClient http_{rt_.executor().inner()};

  Streamed stream(ScriptedReply reply, std::uint64_t idle_ms = 60000, rt::CancelToken stop = {},
                  std::function<std::optional<std::string>(const boost::json::value&)> fail_on = {}) {
    server_.enqueue(std::move(reply));
    Streamed s;
    const auto start = std::chrono::steady_clock::now();
    s.outcome = test::run_sync(rt_, [&]() -> boost::asio::awaitable<Status> {
      auto r = co_await http_.send(net::Request("POST", server_.url("/stream")));
      if (!r) co_return fail(r.error());
      ProviderResponse reply(std::move(*r));
      EventHandler handler = [&](const boost::json::value& v) -> std::optional<std::string> {
        s.events.push_back(json::dump(v));
        return fail_on ? fail_on(v) : std::nullopt;
      };
      co_return co_await read_event_stream(reply, handler, stop, idle_ms, &s.end);
    }());
    s.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return s;
  }
};

TEST_F(EventStreamTest, EventsEndMarkersAndErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> events;
    Status outcome;
  } cases[] = {
      {"done stops reading",
       {"data: {\"a\":1}\n\n", "data: [DONE]\n\n", "data: {\"b\":2}\n\n"},
       {R"({"a":1})"},
       ok()},
      {"two data lines make one JSON text", {"data: {\"a\":\ndata: 1}\n\n"}, {R"({"a":1})"}, ok()},
      {"not JSON is skipped", {"data: hello\n\n", "data: 2\n\n"}, {"2"}, ok()},
      {"trailing event dropped", {"data: 1\n\n", "data: 2\n"}, {"1"}, ok()},
      {"error event fails", {"data: 1\n\n", "data: {\"error\":{\"message\":\"Overloaded\",\"code\":529}}\n\n", "data: 3\n\n"},
       {"1"}, fail("529 Overloaded")},
      {"an error string goes to the handler", {"data: {\"error\":\"x\"}\n\n"}, {R"({"error":"x"})"}, ok()},
      {"crlf split across pieces", {"data: 1\r", "\n\r", "\ndata: 2\r\n", "\r\n"}, {"1", "2"}, ok()},
      {"utf-8 split across pieces", {"data: \"\xe2", "\x82\xac\"\n\n"}, {"\"\xe2\x82\xac\""}, ok()},
  };
  for (const auto& c : cases) {
    const auto s = stream(ScriptedReply::sse(c.pieces, 5ms));
    EXPECT_EQ(s.events, c.events) << c.name;
    EXPECT_EQ(s.outcome, c.outcome) << c.name;
  }
}

TEST_F(EventStreamTest, LoneCrBodiesCarryTheirEvents) {
  // An error event with lone CR line ends fails the stream instead of giving an empty answer.
  const auto err = stream(ScriptedReply::sse({"data: 1\r\r", "data: {\"error\":{\"message\":\"Overloaded\",\"code\":529}}\r", "\r"}));
  EXPECT_EQ(err.events, (std::vector<std::string>{"1"}));
  EXPECT_EQ(err.outcome, fail("529 Overloaded"));
  const auto done = stream(ScriptedReply::sse({"data: 1\r\rdata: [DONE]\r\r"}));
  EXPECT_EQ(done.events, (std::vector<std::string>{"1"}));
  EXPECT_TRUE(done.end.done_marker);
}

// How the body ended is told apart, so each dialect can tell a finished reply
// from one cut off before its completion event.
TEST_F(EventStreamTest, TheEndIsReported) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool done_marker;
    bool unfinished_event;
  } cases[] = {
      {"events, then the body ends", {"data: 1\n\n", "data: 2\n\n"}, false, false},
      {"blank lines after the last event", {"data: 1\n\n", "\r\n\n \n"}, false, false},
      {"the body ends inside an event", {"data: 1\n\n", "data: {\"a\""}, false, true},
      {"the body ends without the blank line", {"data: 1\n\ndata: 2\n"}, false, true},
      {"the body ends inside a character", {"data: 1\n\n", "\xe2\x82"}, false, true},
      {"the end marker", {"data: 1\n\ndata: [DONE]\n\ndata: {\"a\""}, true, false},
  };
  for (const auto& c : cases) {
    const auto s = stream(ScriptedReply::sse(c.pieces, 5ms));
    EXPECT_TRUE(s.outcome) << c.name;
    EXPECT_EQ(s.end.done_marker, c.done_marker) << c.name;
    EXPECT_EQ(s.end.unfinished_event, c.unfinished_event) << c.name;
    EXPECT_FALSE(s.end.stopped) << c.name;
    EXPECT_EQ(cut_off_check(s.end, false, false), fail(std::string(kReplyCutOff))) << c.name;
    EXPECT_EQ(cut_off_check(s.end, false, true), fail(std::string(kToolCallCutOff))) << c.name;
    EXPECT_TRUE(cut_off_check(s.end, true, true)) << c.name;
  }
}

TEST_F(EventStreamTest, HandlerFailureEndsTheReading) {
  const auto s = stream(ScriptedReply::sse({"data: 1\n\ndata: 2\n\ndata: 3\n\n"}), 60000, {},
                        [](const boost::json::value& v) -> std::optional<std::string> {
                          if (v.is_int64() && v.get_int64() == 2) return "bad tool call";
                          return std::nullopt;
                        });
  EXPECT_EQ(s.events, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(s.outcome, fail("bad tool call"));
}

TEST_F(EventStreamTest, SilenceFailsButSteadyChunksKeepItGoing) {
  auto silent = ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n"});
  silent.piece_delay = 2000ms;
  const auto cut = stream(std::move(silent), 300);
  EXPECT_EQ(cut.events, (std::vector<std::string>{"1"}));
  ASSERT_FALSE(cut.outcome);
  EXPECT_NE(cut.outcome.error().find("stopped sending"), std::string::npos) << cut.outcome.error();
  EXPECT_LT(cut.took, 1500ms);

  const auto steady = stream(ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n", "data: 3\n\n", "data: 4\n\n"}, 150ms), 400);
  EXPECT_EQ(steady.events.size(), 4u);
  EXPECT_TRUE(steady.outcome);
}

TEST_F(EventStreamTest, StopEndsTheWaitAtOnce) {
  rt::CancelToken stop;
  std::thread stopper([stop] {
    std::this_thread::sleep_for(200ms);
    stop.cancel();
  });
  auto slow = ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n"});
  slow.piece_delay = 5000ms;
  const auto s = stream(std::move(slow), 60000, stop);
  stopper.join();
  EXPECT_TRUE(s.outcome);
  EXPECT_TRUE(s.end.stopped);
  EXPECT_TRUE(cut_off_check(s.end, false, true));  // a stop is never a cut-off
  EXPECT_EQ(s.events, (std::vector<std::string>{"1"}));
  EXPECT_LT(s.took, 2000ms);

  // Already stopped: the body is not read at all.
  const auto none = stream(ScriptedReply::sse({"data: 1\n\n"}), 60000, stop);
  EXPECT_TRUE(none.outcome);
  EXPECT_TRUE(none.events.empty());
}

TEST_F(EventStreamTest, ABrokenConnectionFailsWithTheClientsText) {
  auto reset = ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}, 20ms);
  reset.reset_after_pieces = 1;
  const auto s = stream(std::move(reset));
  EXPECT_EQ(s.events, (std::vector<std::string>{"1"}));
  ASSERT_FALSE(s.outcome);
  EXPECT_FALSE(s.outcome.error().empty());
}

}  // namespace
}  // namespace cvn::providers
