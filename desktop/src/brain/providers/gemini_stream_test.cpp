#include "brain/providers/gemini_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "brain/providers/error_text.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/providers/gemini_stream_test_util.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::ScriptedReply;
using hosted_test::arr;
using hosted_test::event;
using hosted_test::sent_headers;

// The message with every tool-call id checked for its form and replaced by "ID".
std::string message_with_plain_ids(const ModelReply& reply) {
  bj::value m = reply.reply_message;
  for (auto& call : m.as_object()["toolCalls"].as_array()) {
    const std::string id(call.as_object()["id"].as_string());
    EXPECT_EQ(id.size(), 11u);
    EXPECT_TRUE(id.starts_with("fc_"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 3), std::string::npos) << id;
    call.as_object()["id"] = "ID";
  }
  return json::dump(m);
}

const std::string kFinished = event(R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})");

class GeminiClientTest : public hosted_test::ClientServerFixture {
 protected:
  GeminiCallSettings settings_;

  static ProviderConfig config(std::string model = "gemini-2.5-flash") {
    ProviderConfig c;
    c.provider = "gemini";
    c.model = std::move(model);
    c.api_key = "KEY";
    return c;
  }

  Outcome<ModelReply> stream(const ProviderConfig& cfg, const bj::array& conversation = arr(R"([{"role":"user","text":"hi"}])")) {
    const bj::array tools;
    return cvn::test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ModelReply>> {
      TextCallback on_text = text_sink();
      TextCallback on_thinking = thinking_sink();
      GeminiCallSettings s = settings_;
      std::string system = "sys";
      co_return co_await gemini_stream(env_, cfg, conversation, tools, std::move(system), false, std::move(on_text),
                                       std::move(on_thinking), std::move(s));
    }());
  }

  Outcome<ModelReply> complete(const ProviderConfig& cfg, const bj::array& conversation = arr(R"([{"role":"user","text":"hi"}])")) {
    const bj::array tools = arr(R"([{"name":"t","parameters":{"type":"object","title":"x"}}])");
    return cvn::test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ModelReply>> {
      GeminiCallSettings s = settings_;
      std::string system;
      co_return co_await gemini_complete(env_, cfg, conversation, tools, std::move(system), false, std::move(s));
    }());
  }
};

TEST_F(GeminiClientTest, StreamedEventsBecomeTheReply) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> texts;
    std::vector<std::string> thoughts;
    std::string message;
    std::string usage;  // compact, or "none"
  } cases[] = {
      {"text arrives in pieces",
       {event(R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})"),
        event(R"({"candidates":[{"content":{"parts":[{"text":"lo"}]}}]})")},
       {"Hel", "lo"}, {}, R"({"role":"assistant","text":"Hello","toolCalls":[]})", "none"},
      {"thought parts reach on_thinking only, also without text",
       {event(R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true,"thoughtSignature":"T"},{"thought":true}]}}]})"),
        event(R"({"candidates":[{"content":{"parts":[{"text":"a","thought":false},{"text":"b","thought":"true"}]}}]})")},
       {"a", "b"}, {"hmm", ""}, R"({"role":"assistant","text":"ab","toolCalls":[]})", "none"},
      {"function calls: fresh ids, empty args, own signatures; their text is not the answer",
       {event(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"go","args":{"q":1}},"text":"no","thoughtSignature":"C1"},)"
              R"({"functionCall":{"name":"go"}},{"functionCall":{"name":7,"args":null}},{"functionCall":{"args":false}},{"functionCall":{"args":0}},{"functionCall":{}}]}}]})")},
       {}, {},
       R"({"role":"assistant","text":"","toolCalls":[{"id":"ID","name":"go","args":{"q":1},"thoughtSignature":"C1"},)"
       R"({"id":"ID","name":"go","args":{}},{"id":"ID","name":"","args":{}},{"id":"ID","name":"","args":{}},{"id":"ID","name":"","args":{}},)"
       R"({"id":"ID","name":"","args":{}}]})",
       "none"},
      {"the first signature of an answer part is the message's",
       {event(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f"},"thoughtSignature":"FC"}]}}]})"),
        event(R"({"candidates":[{"content":{"parts":[{"thought":true,"thoughtSignature":"TH"},{"text":"b","thoughtSignature":""},{"thoughtSignature":"M1"},{"text":"c","thoughtSignature":"M2"}]}}]})")},
       {"a", "b", "c"}, {""},
       R"({"role":"assistant","text":"abc","toolCalls":[{"id":"ID","name":"f","args":{},"thoughtSignature":"FC"}],"thoughtSignature":"M1"})",
       "none"},
      {"usage: null keeps the last, a later one replaces it",
       {event(R"({"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2}})"),
        event(R"({"candidates":[],"usageMetadata":null})"),
        event(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":20,"thoughtsTokenCount":5}})"),
        event(R"({"candidates":[{"content":{"parts":"no"},"finishReason":"STOP"}]})"), event("[DONE]"),
        event(R"({"candidates":[{"content":{"parts":[{"text":"after done"}]}}]})")},
       {"x"}, {}, R"({"role":"assistant","text":"x","toolCalls":[]})", R"({"prompt_tokens":10,"completion_tokens":25})"},
  };
  for (const auto& c : cases) {
    texts_.clear();
    thoughts_.clear();
    auto events = c.events;
    events.push_back(kFinished);
    server_.enqueue(ScriptedReply::sse(events));
    auto out = stream(config());
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.failure();
    EXPECT_EQ(message_with_plain_ids(*out), c.message) << c.name;
    EXPECT_EQ(out->reply_text, out->reply_message.at("text").as_string()) << c.name;
    EXPECT_EQ(out->reply_tool_calls.size(), out->reply_message.at("toolCalls").as_array().size()) << c.name;
    EXPECT_EQ(out->reply_usage ? json::dump(*out->reply_usage) : "none", c.usage) << c.name;
    EXPECT_EQ(texts_, c.texts) << c.name;
    EXPECT_EQ(thoughts_, c.thoughts) << c.name;
  }
}

TEST_F(GeminiClientTest, RequestsGoOutAsBuilt) {
  server_.enqueue(ScriptedReply::sse({kFinished}));
  auto cfg = config("models/gemini:2.5");
  ASSERT_TRUE(stream(cfg).has_value());
  server_.enqueue(ScriptedReply::json(200, R"({"candidates":[]})"));
  ASSERT_TRUE(complete(cfg).has_value());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1beta/models/models%2Fgemini%3A2.5:streamGenerateContent?alt=sse");
  EXPECT_EQ(requests[1].target, "/v1beta/models/models%2Fgemini%3A2.5:generateContent");
  for (const auto& r : requests) EXPECT_EQ(sent_headers(r), "content-type: application/json\nx-goog-api-key: KEY\n");
  EXPECT_EQ(requests[0].body,
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":8192},)"
            R"("systemInstruction":{"parts":[{"text":"sys"}]}})");
  EXPECT_EQ(requests[1].body,
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":8192},)"
            R"("tools":[{"functionDeclarations":[{"name":"t","parameters":{"type":"OBJECT"}}]}]})");
}

TEST_F(GeminiClientTest, GoogleSignInSuppliesTheBearerToken) {
  auto cfg = config("gemini-2.0-flash");
  cfg.gemini_auth = "google";
  struct Case {
    std::string name;
    std::optional<Result<GoogleAccessToken>> token;  // none: no source wired in
    std::string headers;                             // empty: no request, the failure below
    std::string failure;
  } cases[] = {
      {"token and project", Result<GoogleAccessToken>(GoogleAccessToken{"AT", "proj-1"}),
       "content-type: application/json\nauthorization: Bearer AT\nx-goog-user-project: proj-1\n", ""},
      {"token without project", Result<GoogleAccessToken>(GoogleAccessToken{"AT2", ""}),
       "content-type: application/json\nauthorization: Bearer AT2\n", ""},
      {"sign-in expired", Result<GoogleAccessToken>(fail("Your Google sign-in expired. Open Settings → Providers and sign in again.")),
       "", "Your Google sign-in expired. Open Settings → Providers and sign in again."},
      {"no sign-in source", std::nullopt, "", std::string(kGoogleNotSignedIn)},
  };
  for (const auto& c : cases) {
    const auto before = server_.request_count();
    settings_.google_token = {};
    if (c.token) {
      settings_.google_token = [t = *c.token](const ModelCallEnv&) -> boost::asio::awaitable<Result<GoogleAccessToken>> {
        co_return t;
      };
    }
    if (!c.headers.empty()) server_.enqueue(ScriptedReply::json(200, "{}"));
    auto out = complete(cfg);
    if (c.headers.empty()) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.failure(), c.failure) << c.name;
      EXPECT_EQ(server_.request_count(), before) << c.name;
    } else {
      ASSERT_TRUE(out.has_value()) << c.name;
      EXPECT_EQ(sent_headers(server_.requests().back()), c.headers) << c.name;
    }
  }
}

TEST_F(GeminiClientTest, WholeReplies) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string message;  // empty: the call fails with `failure`
    std::string usage;
    std::string failure;
  } cases[] = {
      {"only the first candidate; thoughts dropped",
       ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"why","thought":true},{"text":"one"},)"
                                R"({"functionCall":{"name":"f","args":{"a":[1]}}}]},"finishReason":"STOP"},)"
                                R"({"content":{"parts":[{"text":"two"}]}}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":20,"thoughtsTokenCount":5}})"),
       R"({"role":"assistant","text":"one","toolCalls":[{"id":"ID","name":"f","args":{"a":[1]}}]})",
       R"({"prompt_tokens":10,"completion_tokens":25})", ""},
      {"no candidates", ScriptedReply::json(200, R"({"candidates":[]})"),
       R"({"role":"assistant","text":"","toolCalls":[]})", "none", ""},
      {"not an object", ScriptedReply::json(200, R"([1])"), R"({"role":"assistant","text":"","toolCalls":[]})", "none",
       ""},
      {"a refusal", ScriptedReply::json(400, R"({"error":{"code":400,"message":"API key not valid."}})"), "", "",
       provider_error_text_for(400, R"({"error":{"code":400,"message":"API key not valid."}})")},
  };
  for (const auto& c : cases) {
    server_.enqueue(c.reply);
    auto out = complete(config());
    if (c.message.empty()) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.failure(), c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.failure();
    EXPECT_EQ(message_with_plain_ids(*out), c.message) << c.name;
    EXPECT_EQ(out->reply_usage ? json::dump(*out->reply_usage) : "none", c.usage) << c.name;
  }
  server_.enqueue(ScriptedReply::json(200, "{not json"));
  auto bad = complete(config());
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.is_failed());
  EXPECT_FALSE(bad.failure().empty());
}

TEST_F(GeminiClientTest, StreamsThatBreakOffOrFail) {
  settings_.limits.idle_timeout_ms = 200;
  const std::string text = event(R"({"candidates":[{"content":{"parts":[{"text":"partial"}]}}]})");
  const std::string call = event(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"rm","args":{"path":"/tmp/x"}}}]}}]})");

  // The connection dies before the tool call's event: a failure, not a short answer.
  auto reset = ScriptedReply::sse({text, call});
  reset.reset_after_pieces = 1;
  reset.piece_delay = 50ms;
  server_.enqueue(reset);
  auto out = stream(config());
  ASSERT_FALSE(out.has_value());
  ASSERT_TRUE(out.is_failed());
  EXPECT_FALSE(out.failure().empty());

  // Silence past the idle limit.
  server_.enqueue(ScriptedReply::sse({text, call}, 2s));
  out = stream(config());
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.failure().find("stopped sending"), std::string::npos) << out.failure();

  // An error event ends the call with its text.
  server_.enqueue(ScriptedReply::sse({text, event(R"({"error":{"code":500,"message":"Internal error"}})")}));
  out = stream(config());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.failure(), stream_error_text(json::parse(R"({"error":{"code":500,"message":"Internal error"}})").value()));
}

// A body that ends cleanly before a candidate's finishReason, or inside an
// event, is a cut-off reply: none of its calls may run.
TEST_F(GeminiClientTest, CutOffStreamsFail) {
  const std::string text = event(R"({"candidates":[{"content":{"parts":[{"text":"Deleting"}]}}]})");
  const std::string call = event(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"rm","args":{}}}]}}]})");
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string_view failure;  // empty: a reply
  } cases[] = {
      {"inside text", {text}, kReplyCutOff},
      {"after a call, before the finish", {text, call}, kReplyCutOff},
      {"inside the finishing event", {text, R"(data: {"candidates":[{"finishReason":"ST)"}, kReplyCutOff},
      {"the finishing event without its blank line",
       {text, R"(data: {"candidates":[{"finishReason":"STOP"}]})" "\n"}, kReplyCutOff},
      {"an event cut after the finish", {text, kFinished, R"(data: {"usageMetadata":{"promptTo)"}, kReplyCutOff},
      {"finished", {text, call, kFinished}, ""},
      {"finished, trailing blank lines", {text, kFinished, "\n\n"}, ""},
      {"lone CR line ends, finished", {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Deleting\"}]},"
                                       "\"finishReason\":\"STOP\"}]}\r\r"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(ScriptedReply::sse(c.pieces));
    auto out = stream(config());
    if (c.failure.empty()) {
      ASSERT_TRUE(out.has_value()) << out.failure();
      EXPECT_EQ(out->reply_text, "Deleting");
    } else {
      ASSERT_TRUE(out.is_failed());
      EXPECT_EQ(out.failure(), c.failure);
    }
  }
}

// Two parallel calls to one function: the results go back under the ids the
// provider gave, so it matches them by id, not by order.
TEST_F(GeminiClientTest, ProviderCallIdsAreKeptAndSentBack) {
  server_.enqueue(ScriptedReply::sse(
      {event(R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"k1","name":"read","args":{"p":"a"}}},)"
             R"({"functionCall":{"id":"k2","name":"read","args":{"p":"b"}}},{"functionCall":{"name":"read","args":{}}}]}}]})"),
       kFinished}));
  auto out = stream(config());
  ASSERT_TRUE(out.has_value()) << out.failure();
  ASSERT_EQ(out->reply_tool_calls.size(), 3u);
  EXPECT_EQ(out->reply_tool_calls[0].id, "k1");
  EXPECT_EQ(out->reply_tool_calls[1].id, "k2");
  const std::string made = out->reply_tool_calls[2].id;
  EXPECT_TRUE(made.starts_with("fc_")) << made;

  bj::array conversation = arr(R"([{"role":"user","text":"hi"}])");
  conversation.push_back(out->reply_message);
  conversation.push_back(json::parse(R"({"role":"tool","results":[{"id":"k2","name":"read","content":"B"},)"
                                     R"({"id":"k1","name":"read","content":"A"},{"id":")" + made +
                                     R"(","name":"read","content":"C"}]})")
                             .value());
  const auto body = build_gemini_body(config(), conversation, {}, "", false);
  const auto& contents = body.at("contents").as_array();
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(json::dump(contents[1]),
            R"({"role":"model","parts":[{"functionCall":{"id":"k1","name":"read","args":{"p":"a"}}},)"
            R"({"functionCall":{"id":"k2","name":"read","args":{"p":"b"}}},)"
            R"({"functionCall":{"id":")" + made + R"(","name":"read","args":{}}}]})");
  EXPECT_EQ(json::dump(contents[2]),
            R"({"role":"user","parts":[{"functionResponse":{"id":"k2","name":"read","response":{"result":"B"}}},)"
            R"({"functionResponse":{"id":"k1","name":"read","response":{"result":"A"}}},)"
            R"({"functionResponse":{"id":")" + made + R"(","name":"read","response":{"result":"C"}}}]})");
}

TEST_F(GeminiClientTest, StoppingMidStreamKeepsWhatArrived) {
  settings_.limits.idle_timeout_ms = 10'000;
  server_.enqueue(ScriptedReply::sse({event(R"({"candidates":[{"content":{"parts":[{"text":"so far"}]}}]})"),
                                      event(R"({"candidates":[{"content":{"parts":[{"text":" more"}]}}]})")},
                                     3s));
  auto cfg = config();
  std::jthread stopper([stop = cfg.stop_signal] {
    std::this_thread::sleep_for(300ms);
    stop.cancel();
  });
  auto out = stream(cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->reply_text, "so far");
}

}  // namespace
}  // namespace cvn::providers
