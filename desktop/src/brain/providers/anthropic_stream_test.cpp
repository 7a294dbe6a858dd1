#include "brain/providers/anthropic_stream.hpp"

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

std::string start(std::string index, std::string block) {
  return event(R"({"type":"content_block_start","index":)" + index + R"(,"content_block":)" + block + "}");
}
std::string delta(std::string index, std::string d) {
  return event(R"({"type":"content_block_delta","index":)" + index + R"(,"delta":)" + d + "}");
}
std::string text_delta(std::string index, std::string text) {
  return delta(std::move(index), R"({"type":"text_delta","text":")" + text + R"("})");
}
std::string json_delta(std::string index, std::string partial) {
  return delta(std::move(index), R"({"type":"input_json_delta","partial_json":)" + json::dump(bj::value(partial)) + "}");
}
std::string block_stop(std::string index) {
  return event(R"({"type":"content_block_stop","index":)" + index + "}");
}
std::string tool_start(std::string index, std::string id) {
  return start(std::move(index), R"({"type":"tool_use","id":")" + id + R"(","name":"run","input":{}})");
}
const std::string kMessageStart =
    event(R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":25,"output_tokens":1}}})");
const std::string kMessageStop = event(R"({"type":"message_stop"})");
const std::string kPing = event(R"({"type":"ping"})");

class AnthropicClientTest : public hosted_test::ClientServerFixture {
 protected:
  AnthropicCallSettings settings_;

  static ProviderConfig config(std::string model = "claude-haiku-4-5") {
    ProviderConfig c;
    c.provider = "claude";
    c.model = std::move(model);
    c.api_key = "sk-ant-api03-K";
    return c;
  }

  Outcome<ModelReply> stream(const ProviderConfig& cfg, const bj::array& conversation = arr(R"([{"role":"user","text":"hi"}])")) {
    const bj::array tools;
    return cvn::test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ModelReply>> {
      TextCallback on_text = text_sink();
      TextCallback on_thinking = thinking_sink();
      AnthropicCallSettings s = settings_;
      std::string system = "sys";
      co_return co_await anthropic_stream(env_, cfg, conversation, tools, std::move(system), std::move(on_text),
                                          std::move(on_thinking), std::move(s));
    }());
  }

  Outcome<ModelReply> complete(const ProviderConfig& cfg) {
    const bj::array conversation = arr(R"([{"role":"user","text":"hi"}])");
    const bj::array tools = arr(R"([{"name":"t","description":"d","parameters":{"type":"object"}}])");
    return cvn::test::run_sync(rt_, [&]() -> boost::asio::awaitable<Outcome<ModelReply>> {
      AnthropicCallSettings s = settings_;
      std::string system;
      co_return co_await anthropic_complete(env_, cfg, conversation, tools, std::move(system), std::move(s));
    }());
  }
};

TEST_F(AnthropicClientTest, StreamedEventsBecomeTheReply) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> texts;
    std::vector<std::string> thoughts;
    std::string message;
    std::string usage;  // compact, or "none"
  } cases[] = {
      {"text deltas of two blocks, interleaved",
       {kMessageStart, start("0", R"({"type":"text","text":"ignored"})"), start("2", R"({"type":"text","text":""})"),
        text_delta("0", "A"), text_delta("2", "B"), kPing, text_delta("0", "C"), text_delta("7", ""),
        event(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":99,"output_tokens":40}})"),
        kMessageStop},
       {"A", "B", "C", ""}, {}, R"({"role":"assistant","text":"ABC","toolCalls":[]})",
       R"({"prompt_tokens":99,"completion_tokens":40})"},
      {"tool input split across three deltas; none; unparsable",
       {tool_start("0", "a"), json_delta("0", R"({"pa)"), json_delta("0", R"(th":"/tm)"), json_delta("0", R"(p"})"),
        block_stop("0"), tool_start("1", "b"), block_stop("1"), tool_start("2", "c"), json_delta("2", "{oops"),
        block_stop("2"), event(R"({"type":"message_delta","usage":{"output_tokens":40}})"), kMessageStop},
       {}, {},
       R"({"role":"assistant","text":"","toolCalls":[{"id":"a","name":"run","args":{"path":"/tmp"}},)"
       R"({"id":"b","name":"run","args":{}},{"id":"c","name":"run","args":{}}]})",
       R"({"prompt_tokens":0,"completion_tokens":40})"},
      {"thinking: start values kept, deltas appended, orphan pieces shown only",
       {start("0", R"({"type":"thinking","thinking":"I ","signature":"S"})"),
        delta("0", R"({"type":"thinking_delta","thinking":"think"})"),
        delta("0", R"({"type":"signature_delta","signature":"IG"})"),
        delta("5", R"({"type":"thinking_delta","thinking":"stray"})"),
        start("1", R"({"type":"redacted_thinking","data":{"enc":1}})"), start("2", R"({"type":"redacted_thinking"})"),
        delta("1", R"({"type":"signature_delta","signature":"X"})"),
        delta("1", R"({"type":"input_json_delta","partial_json":"{}"})"),
        delta("0", R"({"type":"input_json_delta","partial_json":"{}"})"), kMessageStop},
       {}, {"think", "stray"},
       R"({"role":"assistant","text":"","toolCalls":[],"thinking":[{"type":"thinking","thinking":"I think","signature":"SIG"},)"
       R"({"type":"redacted_thinking","data":{"enc":1}},{"type":"redacted_thinking","data":null}]})",
       "none"},
      {"blocks come out by index; a restart replaces; odd indexes count as 0",
       {tool_start("3", "three"), tool_start("1", "one"), json_delta("1", R"({"lost":true})"), tool_start("1", "one-again"),
        tool_start("-4", "minus"), tool_start("18446744073709551615", "huge"),
        event(R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"zero","name":"run"}})"),
        event(R"({"type":"content_block_delta","index":2.0,"delta":{"type":"input_json_delta","partial_json":"{\"z\":0}"}})"),
        kMessageStop},
       {}, {},
       R"({"role":"assistant","text":"","toolCalls":[{"id":"minus","name":"run","args":{}},{"id":"zero","name":"run","args":{"z":0}},)"
       R"({"id":"one-again","name":"run","args":{}},{"id":"three","name":"run","args":{}}]})",
       "none"},
      {"usage only from message_start", {kMessageStart, text_delta("0", "x"), kMessageStop}, {"x"}, {},
       R"({"role":"assistant","text":"x","toolCalls":[]})", R"({"prompt_tokens":25,"completion_tokens":0})"},
      {"message_delta totals replace message_start's, a missing field keeps the earlier",
       {kMessageStart, text_delta("0", "x"),
        event(R"({"type":"message_delta","usage":{"input_tokens":100,"output_tokens":12}})"),
        event(R"({"type":"message_delta","usage":{"output_tokens":30,"input_tokens":null}})"), kMessageStop},
       {"x"}, {}, R"({"role":"assistant","text":"x","toolCalls":[]})",
       R"({"prompt_tokens":100,"completion_tokens":30})"},
  };
  for (const auto& c : cases) {
    texts_.clear();
    thoughts_.clear();
    server_.enqueue(ScriptedReply::sse(c.events));
    auto out = stream(config());
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.failure();
    EXPECT_EQ(json::dump(out->reply_message), c.message) << c.name;
    EXPECT_EQ(out->reply_text, out->reply_message.at("text").as_string()) << c.name;
    ASSERT_EQ(out->reply_tool_calls.size(), out->reply_message.at("toolCalls").as_array().size()) << c.name;
    for (std::size_t i = 0; i < out->reply_tool_calls.size(); ++i)
      EXPECT_EQ(json::dump(anthropic_tool_call_json(out->reply_tool_calls[i])),
                json::dump(out->reply_message.at("toolCalls").at(i)));
    EXPECT_EQ(out->reply_usage ? json::dump(*out->reply_usage) : "none", c.usage) << c.name;
    EXPECT_EQ(texts_, c.texts) << c.name;
    EXPECT_EQ(thoughts_, c.thoughts) << c.name;
  }
}

// message_delta carries running totals: with server tools the input count
// there is several times message_start's, and each field it names replaces
// the earlier one.
TEST(AnthropicUsage, MessageDeltaTotalsReplaceEachFieldTheyName) {
  AnthropicStreamState state;
  const char* events[] = {
      R"({"type":"message_start","message":{"usage":{"input_tokens":100,"output_tokens":1,"cache_creation_input_tokens":7,"cache_read_input_tokens":50}}})",
      R"({"type":"message_delta","usage":{"input_tokens":400,"output_tokens":20,"cache_read_input_tokens":200}})",
      R"({"type":"message_delta","usage":{"output_tokens":35}})",
  };
  for (const char* e : events) parse_anthropic_event(json::parse(e).value(), state, {}, {});
  EXPECT_EQ(state.input_tokens, 400u);
  EXPECT_EQ(state.output_tokens, 35u);
  EXPECT_EQ(state.cache_creation_input_tokens, 7u);
  EXPECT_EQ(state.cache_read_input_tokens, 200u);
}

TEST_F(AnthropicClientTest, StreamsCutOffBeforeMessageStopFail) {
  settings_.limits.idle_timeout_ms = 200;
  const std::vector<std::string> opened = {kMessageStart, text_delta("0", "Deleting"), tool_start("1", "t1"),
                                           json_delta("1", R"({"path":"/ho)")};
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string failure;  // empty: a reply with `text`
    std::string text;
  } cases[] = {
      {"the body ends inside the tool input", ScriptedReply::sse(opened), std::string(kToolCallCutOff), ""},
      {"the body ends after the tool block closed",
       ScriptedReply::sse({kMessageStart, tool_start("1", "t1"), json_delta("1", "{}"), block_stop("1")}),
       std::string(kReplyCutOff), ""},
      {"the body ends inside plain text", ScriptedReply::sse({kMessageStart, text_delta("0", "Hal")}),
       std::string(kReplyCutOff), ""},
      {"the body ends inside the closing event",
       ScriptedReply::sse({kMessageStart, text_delta("0", "Hal"), "data: {\"type\":\"message_st"}),
       std::string(kReplyCutOff), ""},
      {"the closing event came", ScriptedReply::sse({kMessageStart, text_delta("0", "Hal"), kMessageStop}), "",
       "Hal"},
      {"silence inside the tool input", ScriptedReply::sse({opened[0], opened[2], opened[3], block_stop("1")}, 2s),
       "stopped sending", ""},
  };
  for (const auto& c : cases) {
    server_.enqueue(c.reply);
    auto out = stream(config());
    if (c.failure.empty()) {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << out.failure();
      EXPECT_EQ(out->reply_text, c.text) << c.name;
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_NE(out.failure().find(c.failure), std::string::npos) << c.name << ": " << out.failure();
    }
  }

  // The connection is reset inside the tool input: the transport's failure.
  auto reset = ScriptedReply::sse(opened);
  reset.reset_after_pieces = 3;
  reset.piece_delay = 30ms;
  server_.enqueue(reset);
  auto out = stream(config());
  ASSERT_FALSE(out.has_value());
  EXPECT_FALSE(out.failure().empty());

  // An error event ends the call with its text.
  const std::string overloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  server_.enqueue(ScriptedReply::sse({kMessageStart, event(overloaded)}));
  out = stream(config());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.failure(), stream_error_text(json::parse(overloaded).value()));
}

TEST_F(AnthropicClientTest, RequestsGoOutAsBuilt) {
  server_.enqueue(ScriptedReply::sse({kMessageStop}));
  auto cfg = config("claude-sonnet-4-6");
  cfg.temperature = 0.5;
  ASSERT_TRUE(stream(cfg).has_value());
  server_.enqueue(ScriptedReply::json(200, "{}"));
  cfg.api_key = "sk-ant-oat01-T";
  ASSERT_TRUE(complete(cfg).has_value());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
  }
  const std::string fixed =
      "content-type: application/json\nanthropic-version: 2023-06-01\nanthropic-dangerous-direct-browser-access: true\n";
  EXPECT_EQ(sent_headers(requests[0]), fixed + "x-api-key: sk-ant-api03-K\n");
  EXPECT_EQ(sent_headers(requests[1]), fixed + "authorization: Bearer sk-ant-oat01-T\nanthropic-beta: oauth-2025-04-20\n");
  EXPECT_EQ(requests[0].body,
            R"({"model":"claude-sonnet-4-6","max_tokens":8192,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
            R"("temperature":0.5,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"medium"},)"
            R"("system":"sys","stream":true})");
  EXPECT_EQ(requests[1].body,
            R"({"model":"claude-sonnet-4-6","max_tokens":8192,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
            R"("temperature":0.5,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"medium"},)"
            R"("tools":[{"name":"t","description":"d","input_schema":{"type":"object"}}]})");
}

TEST_F(AnthropicClientTest, WholeReplies) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string message;  // empty: the call fails with `failure`
    std::string usage;
    std::string failure;
  } cases[] = {
      {"texts joined across other blocks",
       ScriptedReply::json(200, R"({"content":[{"type":"thinking","thinking":"hm","signature":"S"},{"type":"text","text":"Hel"},)"
                                R"({"type":"tool_use","id":"t1","name":"run","input":null},{"type":"redacted_thinking","data":"R"},)"
                                R"({"type":"server_tool_use","id":"x"},{"type":"text","text":"lo"},{"type":"tool_use","id":"t2","name":"run","input":{"a":1}}],)"
                                R"("usage":{"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":100}})"),
       R"({"role":"assistant","text":"Hello","toolCalls":[{"id":"t1","name":"run","args":{}},{"id":"t2","name":"run","args":{"a":1}}],)"
       R"("thinking":[{"type":"thinking","thinking":"hm","signature":"S"},{"type":"redacted_thinking","data":"R"}]})",
       R"({"prompt_tokens":10,"completion_tokens":20})", ""},
      {"no content", ScriptedReply::json(200, R"({"id":"m"})"), R"({"role":"assistant","text":"","toolCalls":[]})",
       "none", ""},
      {"empty content", ScriptedReply::json(200, R"({"content":[]})"), R"({"role":"assistant","text":"","toolCalls":[]})",
       "none", ""},
      {"a refusal", ScriptedReply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
       "", "", provider_error_text_for(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")},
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
    EXPECT_EQ(json::dump(out->reply_message), c.message) << c.name;
    EXPECT_EQ(out->reply_usage ? json::dump(*out->reply_usage) : "none", c.usage) << c.name;
  }
}

// What a reply stored is what the next request sends back.
TEST_F(AnthropicClientTest, ThinkingGoesBackUnchanged) {
  server_.enqueue(ScriptedReply::json(
      200, R"({"content":[{"type":"thinking","thinking":"plan","signature":"SIG"},{"type":"redacted_thinking","data":"ENC"},)"
           R"({"type":"text","text":"ok"},{"type":"tool_use","id":"t1","name":"run","input":{"a":1}}]})"));
  auto first = complete(config("claude-opus-4-6"));
  ASSERT_TRUE(first.has_value());
  bj::array conversation = arr(R"([{"role":"user","text":"go"}])");
  conversation.push_back(first->reply_message);
  const auto body = build_anthropic_body(config("claude-opus-4-6"), conversation, {}, "");
  EXPECT_EQ(json::dump(body.at("messages").at(1)),
            R"({"role":"assistant","content":[{"type":"thinking","thinking":"plan","signature":"SIG"},)"
            R"({"type":"redacted_thinking","data":"ENC"},{"type":"text","text":"ok"},)"
            R"({"type":"tool_use","id":"t1","name":"run","input":{"a":1}}]})");
}

}  // namespace
}  // namespace cvn::providers
