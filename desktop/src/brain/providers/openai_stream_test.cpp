#include "brain/providers/openai_stream.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "brain/providers/error_text.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/providers/openai_stream_test_util.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using cvn::test::ScriptedReply;
using test::js_array;
using test::sse_events;

// The reply's tool calls as JSON, made-up ids (checked for their form) shown as "<made>".
std::string calls_json(const ModelReply& r) {
  static const std::regex made("call_[0-9a-z]{8}");
  boost::json::array a;
  for (const auto& c : r.reply_tool_calls) {
    auto o = c.to_json().as_object();
    if (std::regex_match(c.id, made)) o["id"] = "<made>";
    a.push_back(std::move(o));
  }
  return json::dump(a);
}

class OpenAiStreamTest : public ::testing::Test, protected test::HostedClientFixture {
 protected:
  ProviderConfig config(std::string provider = "custom") {
    ProviderConfig c;
    c.provider = std::move(provider);
    c.model = "m-1";
    c.base_url = server.url("/v1");
    c.api_key = "k";
    return c;
  }

  Outcome<ModelReply> stream(const ProviderConfig& c, test::Pieces& pieces,
                          const char* conversation = R"([{"role":"user","text":"Hi"}])") {
    const auto conv = js_array(conversation);
    const boost::json::array tools;
    const std::string system = "S";
    return run(stream_chat_completions(env, c, conv, tools, system, pieces.fn(), openai));
  }

  Outcome<ModelReply> complete(const ProviderConfig& c) {
    const auto conv = js_array(R"([{"role":"user","text":"Hi"}])");
    const boost::json::array tools;
    const std::string system;
    return run(complete_chat_completions(env, c, conv, tools, system, openai));
  }
};

struct StreamCase {
  const char* name;
  std::vector<std::string> events;
  const char* text;
  std::vector<std::string> pieces;
  const char* calls;
  const char* usage;  // nullptr: none
  const char* model;  // nullptr: none
};

TEST_F(OpenAiStreamTest, StreamDialect) {
  const std::vector<StreamCase> cases = {
      {"content deltas, empty and null pieces, first model wins",
       {R"({"model":"m-a","choices":[{"delta":{"role":"assistant","content":"Hel"}}]})",
        R"({"model":"m-b","choices":[{"delta":{"content":""}}]})", R"({"choices":[{"delta":{"content":null}}]})",
        R"({"choices":[{"delta":{"content":"lo"}}]})", "[DONE]"},
       "Hello", {"Hel", "lo"}, "[]", nullptr, "m-a"},
      {"usage only in the last event, with no choices",
       {R"({"choices":[{"delta":{"content":"x"}}],"usage":null})",
        R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":1}})"},
       "x", {"x"}, "[]", R"({"prompt_tokens":3,"completion_tokens":1})", nullptr},
      {"the last truthy usage wins",
       {R"({"choices":[],"usage":{"prompt_tokens":1}})", R"({"choices":[],"usage":{"prompt_tokens":2}})",
        R"({"choices":[],"usage":0})"},
       "", {}, "[]", R"({"prompt_tokens":2})", nullptr},
      {"arguments split inside a JSON string",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"read_file","arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":\"a b"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"c\"}"}}]}}]})"},
       "", {}, R"([{"id":"c1","name":"read_file","args":{"path":"a bc"}}])", nullptr, nullptr},
      {"interleaved indices come back in index order; no index joins 0",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c-b","function":{"name":"b","arguments":"{\"n\":"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c-a","function":{"name":"a"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"2}"}},{"function":{"arguments":"{\"n\":1}"}}]}}]})"},
       "", {}, R"([{"id":"c-a","name":"a","args":{"n":1}},{"id":"c-b","name":"b","args":{"n":2}}])", nullptr, nullptr},
      {"missing ids are made up; unnamed entries dropped; no arguments give {}; bad JSON gives {}",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"a"}},{"index":1,"id":"c-x","function":{"arguments":"{}"}},{"index":2,"id":"c-z","function":{"name":"z","arguments":"{oops"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":-3,"id":"c-neg","function":{"name":"neg"}},{"index":1.5,"function":{"arguments":""}}]}}]})"},
       "", {}, R"([{"id":"c-neg","name":"neg","args":{}},{"id":"<made>","name":"a","args":{}},{"id":"c-z","name":"z","args":{}}])",
       nullptr, nullptr},
      {"text and a tool call in one stream",
       {R"({"choices":[{"delta":{"content":"Let me look."}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"navigate","arguments":"{\"url\":\"x\"}"}}]}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":9,"completion_tokens":4}})"},
       "Let me look.", {"Let me look."}, R"([{"id":"c1","name":"navigate","args":{"url":"x"}}])",
       R"({"prompt_tokens":9,"completion_tokens":4})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = c.events;
    if (events.back() != "[DONE]") events.push_back("[DONE]");
    server.enqueue(ScriptedReply::sse(sse_events(events)));
    test::Pieces pieces;
    auto r = stream(config(), pieces);
    ASSERT_TRUE(r) << r.failure();
    EXPECT_EQ(r->reply_text, c.text);
    EXPECT_EQ(pieces.get(), c.pieces);
    EXPECT_EQ(calls_json(*r), c.calls);
    EXPECT_EQ(r->reply_usage ? json::dump(*r->reply_usage) : "none", c.usage ? c.usage : "none");
    EXPECT_EQ(r->provider_model.value_or("none"), c.model ? c.model : "none");
    // The stored assistant message mirrors the reply, keys in order.
    const auto& msg = r->reply_message.as_object();
    ASSERT_EQ(msg.size(), 3u);
    EXPECT_EQ(msg.begin()->key(), "role");
    EXPECT_EQ(msg.at("text").as_string(), c.text);
    EXPECT_EQ(msg.at("toolCalls").as_array().size(), r->reply_tool_calls.size());
  }
}

TEST_F(OpenAiStreamTest, MadeUpIdsHaveThirteenCharacters) {
  server.enqueue(ScriptedReply::sse(
      sse_events({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"a"}}]}}]})", "[DONE]"})));
  test::Pieces pieces;
  auto r = stream(config(), pieces);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->reply_tool_calls.size(), 1u);
  EXPECT_EQ(r->reply_tool_calls[0].id.size(), 13u);
  EXPECT_TRUE(std::regex_match(r->reply_tool_calls[0].id, std::regex("call_[0-9a-z]{8}")));
  EXPECT_FALSE(r->reply_tool_calls[0].thought_signature);
}

TEST_F(OpenAiStreamTest, WireFormOfStreamingAndWholeCalls) {
  struct Case {
    const char* provider;
    bool streaming;
    const char* path;
    const char* tail;  // what follows "max_tokens":... in the body
  };
  const std::vector<Case> cases = {
      {"custom", true, "/v1/chat/completions", R"(,"stream":true})"},
      {"local", true, "/v1/chat/completions", R"(,"stream":true,"stream_options":{"include_usage":true}})"},
      {"openai", true, "/v1/chat/completions", R"(,"stream":true,"stream_options":{"include_usage":true}})"},
      {"custom", false, "/v1/chat/completions", "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + (c.streaming ? " stream" : " whole"));
    auto cfg = config(c.provider);
    if (cfg.provider == "openai") cfg.base_url.clear();
    const auto before = server.request_count();
    test::Pieces pieces;
    if (c.streaming) {
      server.enqueue(ScriptedReply::sse(sse_events({R"({"choices":[{"delta":{"content":"ok"}}]})", "[DONE]"})));
      ASSERT_TRUE(stream(cfg, pieces));
    } else {
      server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
      ASSERT_TRUE(complete(cfg));
    }
    const auto req = server.requests().at(before);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.path);
    EXPECT_TRUE(req.body.ends_with(c.tail)) << req.body;
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), "Bearer k");
    // Our headers go out in list order.
    std::vector<std::string> ours;
    for (const auto& [name, value] : req.headers) {
      if (net::iequals(name, "content-type") || net::iequals(name, "authorization")) ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"content-type", "authorization"}));
  }
}

TEST_F(OpenAiStreamTest, WholeReplies) {
  struct Case {
    const char* name;
    const char* body;
    const char* text;
    const char* calls;
    const char* usage;
    const char* model;
  };
  const std::vector<Case> cases = {
      {"text, usage and model", R"({"model":"gpt-x","choices":[{"message":{"content":"Hi there"}}],"usage":{"prompt_tokens":5,"completion_tokens":2}})",
       "Hi there", "[]", R"({"prompt_tokens":5,"completion_tokens":2})", "gpt-x"},
      {"null content with tool calls; no id kept empty; object args kept; bad text args {}; none dropped",
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"a","arguments":{"k":[1]}}},{"id":"c2","function":{"name":"b","arguments":"not json"}},{"id":"c3","function":{"arguments":"{\"z\":true}"}},{"id":"c4","function":{"name":"d"}}]}}],"usage":{},"model":""})",
       "", R"([{"id":"","name":"a","args":{"k":[1]}},{"id":"c2","name":"b","args":{}},{"id":"c3","name":"","args":{"z":true}},{"id":"c4","name":"d","args":{}}])",
       "{}", nullptr},
      {"no choice at all is an empty answer", R"({"choices":[],"usage":0})", "", "[]", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(ScriptedReply::json(200, c.body));
    auto r = complete(config());
    ASSERT_TRUE(r) << r.failure();
    EXPECT_EQ(r->reply_text, c.text);
    EXPECT_EQ(calls_json(*r), c.calls);
    EXPECT_EQ(r->reply_usage ? json::dump(*r->reply_usage) : "none", c.usage ? c.usage : "none");
    EXPECT_EQ(r->provider_model.value_or("none"), c.model ? c.model : "none");
    EXPECT_EQ(json::dump(r->reply_message),
              json::dump(boost::json::object{{"role", "assistant"},
                                             {"text", c.text},
                                             {"toolCalls", boost::json::parse(calls_json(*r))}}));
  }
}

TEST_F(OpenAiStreamTest, Failures) {
  // A refusal becomes the provider layer's sentence; no stream is read.
  const std::string refusal = R"({"error":{"message":"Incorrect API key provided"}})";
  server.enqueue(ScriptedReply::json(401, refusal));
  test::Pieces pieces;
  auto r = stream(config(), pieces);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), provider_error_text_for(401, refusal));
  EXPECT_TRUE(r.failure().starts_with("401 Unauthorized"));

  // An error event mid-stream fails the call with the reader's text.
  server.enqueue(ScriptedReply::sse(sse_events({R"({"choices":[{"delta":{"content":"par"}}]})",
                                                R"({"error":{"message":"The server had an error"}})"})));
  r = stream(config(), pieces);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.is_failed());
  EXPECT_NE(r.failure().find("The server had an error"), std::string::npos);

  // A whole reply that is not JSON fails with the reader's text.
  server.enqueue(ScriptedReply::text(200, "<html>oops</html>"));
  r = complete(config());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.is_failed());
  EXPECT_FALSE(r.failure().empty());

  // A cloud call without the device-link token sends nothing.
  const auto before = server.request_count();
  auto cloud = config("cloud");
  cloud.uses_cloud_session = true;
  r = complete(cloud);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), kCloudSignInNeeded);
  EXPECT_EQ(server.request_count(), before);
}

// A body that ends cleanly before "[DONE]" or a finish_reason on every choice
// is a cut-off reply: no tool call of it may run with half its arguments.
TEST_F(OpenAiStreamTest, CutOffStreamsFail) {
  const std::string text = R"({"choices":[{"index":0,"delta":{"content":"Deleting"}}]})";
  const std::string call_a =
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"rm","arguments":"{\"path\":\"/ho"}}]}}]})";
  const std::string call_b =
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"rm","arguments":""}}]}}]})";
  const std::string finished = R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";
  const std::vector<test::CutOffCase> cases = {
      {"inside text", sse_events({text}), kReplyCutOff},
      {"inside a tool call's arguments", sse_events({text, call_a, call_b}), kToolCallCutOff},
      {"inside the last event", {sse_events({text})[0], R"(data: {"choices":[{"index":0,"delta":{},"fin)"},
       kReplyCutOff},
      {"one of two choices unfinished",
       sse_events({R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"},{"index":1,"delta":{}}]})"}),
       kReplyCutOff},
      {"every choice finished, no [DONE]", sse_events({text, finished}), ""},
      {"[DONE] without a finish_reason", sse_events({text, "[DONE]"}), ""},
      {"line ends as lone CRs, cut", {"data: " + text + "\r\r"}, kReplyCutOff},
      {"line ends as lone CRs, finished", {"data: " + text + "\r\rdata: " + finished + "\r\r"}, ""},
  };
  test::expect_cut_off_table(server, cases, "Deleting", [&] {
    test::Pieces pieces;
    return stream(config(), pieces);
  });
}

TEST_F(OpenAiStreamTest, StopDuringTheStreamKeepsWhatArrived) {
  auto reply = ScriptedReply::sse(
      sse_events({R"({"choices":[{"delta":{"content":"first"}}]})", R"({"choices":[{"delta":{"content":"late"}}]})"}),
      10s);
  server.enqueue(std::move(reply));
  auto cfg = config();
  rt::CancelToken stop = cfg.stop_signal;
  const auto conv = js_array(R"([{"role":"user","text":"Hi"}])");
  const boost::json::array tools;
  const std::string system;
  std::vector<std::string> seen;
  TextCallback on_text = [&](std::string_view piece) {
    seen.emplace_back(piece);
    stop.cancel();
  };
  const auto start = std::chrono::steady_clock::now();
  auto r = run(stream_chat_completions(env, cfg, conv, tools, system, on_text, openai));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply_text, "first");
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Stopped before anything was sent: cancelled, no text.
  auto r2 = run(complete_chat_completions(env, cfg, conv, tools, system, openai));
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.is_cancelled());
}

}  // namespace
}  // namespace cvn::providers
