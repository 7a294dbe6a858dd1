#include "brain/providers/codex_responses.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "brain/providers/chatgpt_auth.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/providers/openai_stream_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"

namespace cvn::providers {
namespace {

using cvn::test::ScriptedReply;
using cvn::test::J;
using test::js_array;
using test::sse_events;
namespace bj = boost::json;

const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(CodexBodyTest, BodiesAreByteExact) {
  constexpr const char* kHi = R"J([{"role":"user","text":"Hi"}])J";
  constexpr const char* kHead =
      R"J({"model":"gpt-5.1-codex","instructions":"","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"Hi"}]}],"store":false,"stream":true,"include":["reasoning.encrypted_content"],"reasoning":)J";
  const std::vector<test::BodyCase> cases = {
      {"empty model, no tools, tool choice none without tools", [](auto& c) { c.tool_choice = "none"; }, kHi, "[]", "",
       R"J({"model":"gpt-5.1-codex","instructions":"","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"Hi"}]}],"store":false,"stream":true,"include":["reasoning.encrypted_content"],"reasoning":{"effort":"medium","summary":"auto"}})J"},
      {"model, cache key, tools with tool choice none", [](auto& c) {
         c.model = "gpt-5.2"; c.cache_key = "conv-1"; c.tool_choice = "none"; c.reasoning_effort = "high";
       }, kHi, R"J([{"name":"click","description":"Click","parameters":{"type":"object"}},{"name":"bare"}])J", "Be brief.",
       R"J({"model":"gpt-5.2","instructions":"Be brief.","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"Hi"}]}],"store":false,"stream":true,"include":["reasoning.encrypted_content"],"reasoning":{"effort":"high","summary":"auto"},"prompt_cache_key":"{CK}","tools":[{"type":"function","name":"click","description":"Click","parameters":{"type":"object"},"strict":false},{"type":"function","name":"bare","description":null,"parameters":null,"strict":false}],"tool_choice":"none","parallel_tool_calls":true})J"},
      {"conversation items", [](auto& c) { c.model = "m"; c.reasoning_effort = "minimal"; },
       R"J([{"role":"system","text":"never sent"},
            {"role":"user","text":"one"},{"role":"user","text":"two","images":[{"mediaType":"image/png","data":"AA"},{"data":7}]},
            {"role":"assistant","text":"","toolCalls":[{"id":"c1","name":"a","args":null},{"name":"b","args":{"x":[1]}},{"id":2,"name":5,"args":false}]},
            {"role":"tool","results":[{"id":"c1","content":true,"image":{"mediaType":"image/jpeg","data":"J"}},{"id":"c2","content":{"k":"v"}},{"id":"c3","content":1.5,"image":null},{"id":"c4"}]},
            {"role":"assistant","text":"done"},
            {"role":"user"}])J",
       "[]", "",
       R"J({"model":"m","instructions":"","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"one\n\ntwo"},{"type":"input_image","image_url":"data:image/png;base64,AA"},{"type":"input_image","image_url":"data:;base64,"}]},{"type":"function_call","call_id":"c1","name":"a","arguments":"{}"},{"type":"function_call","call_id":null,"name":"b","arguments":"{\"x\":[1]}"},{"type":"function_call","call_id":2,"name":"","arguments":"false"},{"type":"function_call_output","call_id":"c1","output":"true"},{"type":"function_call_output","call_id":"c2","output":"{\"k\":\"v\"}"},{"type":"function_call_output","call_id":"c3","output":"1.5"},{"type":"function_call_output","call_id":"c4","output":""},{"type":"message","role":"user","content":[{"type":"input_text","text":"(Screenshot from the tool call above)"},{"type":"input_image","image_url":"data:image/jpeg;base64,J"}]},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]},{"type":"message","role":"user","content":[{"type":"input_text","text":""}]}],"store":false,"stream":true,"include":["reasoning.encrypted_content"],"reasoning":{"effort":"minimal","summary":"auto"}})J"},
  };
  const std::string ck = prompt_cache_key_for("conv-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderConfig config;
    c.set(config);
    const auto body = build_codex_body(config, js_array(c.conversation), js_array(c.tools), c.system);
    EXPECT_EQ(json::dump(body), test::replace_all(c.expected, "{CK}", ck));
  }

  // Tool choice and effort: only exact words count.
  const auto tools = js_array(R"J([{"name":"t"}])J");
  for (const auto& [choice, sent] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "auto"}, {"auto", "auto"}, {"None", "auto"}, {"t", "auto"}, {"none", "none"}}) {
    ProviderConfig config;
    config.tool_choice = choice;
    EXPECT_EQ(build_codex_body(config, js_array(kHi), tools, "").at("tool_choice").as_string(), sent);
  }
  for (const auto& [effort, sent] : std::vector<std::pair<std::string, std::string>>{
           {"", "medium"}, {"medium", "medium"}, {"max", "medium"}, {"HIGH", "medium"}, {"Low", "medium"},
           {"low", "low"}, {"high", "high"}, {"minimal", "minimal"}}) {
    ProviderConfig config;
    config.reasoning_effort = effort;
    const auto body = build_codex_body(config, js_array(kHi), {}, "");
    EXPECT_EQ(json::dump(body), std::string(kHead) + R"J({"effort":")J" + sent + R"J(","summary":"auto"}})J");
  }
}

TEST(CodexHeadersTest, OrderSessionAndAccount) {
  const auto names = [](const HeaderList& h) {
    std::vector<std::string> n;
    for (const auto& [name, value] : h) n.push_back(name);
    return n;
  };
  const auto a = build_codex_headers("tok", "acc-1", "conv-1");
  EXPECT_EQ(names(a), (std::vector<std::string>{"content-type", "authorization", "openai-beta", "originator",
                                                "session_id", "accept", "chatgpt-account-id"}));
  EXPECT_EQ(a, (HeaderList{{"content-type", "application/json"},
                           {"authorization", "Bearer tok"},
                           {"openai-beta", "responses=experimental"},
                           {"originator", "codex_cli_rs"},
                           {"session_id", prompt_cache_key_for("conv-1")},
                           {"accept", "text/event-stream"},
                           {"chatgpt-account-id", "acc-1"}}));
  // Same cache key, same session; no cache key, a fresh random one each call.
  EXPECT_EQ(build_codex_headers("t", "", "conv-1")[4].second, a[4].second);
  const auto b = build_codex_headers("t", "", "");
  const auto c = build_codex_headers("t", "", "");
  EXPECT_EQ(b.size(), 6u);
  EXPECT_TRUE(std::regex_match(b[4].second, kUuidV4)) << b[4].second;
  EXPECT_NE(b[4].second, c[4].second);
}

struct EventsCase {
  const char* name;
  std::vector<const char*> events;
  const char* text;
  std::vector<std::string> text_pieces;
  std::vector<std::string> thinking;
  const char* calls;  // "<made>" stands for a made-up id
  const char* usage;  // nullptr: none
  const char* failure = nullptr;
};

TEST(CodexEventsTest, StreamStateAndReply) {
  const std::vector<EventsCase> cases = {
      {"text and reasoning deltas",
       {R"J({"type":"response.created"})J", R"J({"type":"response.reasoning_summary_text.delta","delta":"plan"})J",
        R"J({"type":"response.output_text.delta","delta":"Hel"})J", R"J({"type":"response.output_text.delta","delta":""})J",
        R"J({"type":"response.reasoning_text.delta","delta":"more"})J", R"J({"type":"response.output_text.delta","delta":"lo"})J"},
       "Hello", {"Hel", "lo"}, {"plan", "more"}, "[]", nullptr},
      {"a function call announced, streamed and done",
       {R"J({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_a","name":"f","arguments":""}})J",
        R"J({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"a\":"})J",
        R"J({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"1}"})J",
        R"J({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"","name":"","arguments":""}})J"},
       "", {}, {}, R"J([{"id":"call_a","name":"f","args":{"a":1}}])J", nullptr},
      {"a delta before its item is lost; the done item's arguments still count",
       {R"J({"type":"response.function_call_arguments.delta","item_id":"fc_2","delta":"{\"lost\":1}"})J",
        R"J({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_2","name":"g"}})J",
        R"J({"type":"response.output_item.done","item":{"type":"function_call","id":"fc_2","arguments":"{\"b\":2}"}})J"},
       "", {}, {}, R"J([{"id":"fc_2","name":"g","args":{"b":2}}])J", nullptr},
      {"a done item alone creates its entry",
       {R"J({"type":"response.output_item.done","item":{"type":"function_call","id":"fc_3","call_id":"call_c","name":"h","arguments":"{}"}})J"},
       "", {}, {}, R"J([{"id":"call_c","name":"h","args":{}}])J", nullptr},
      {"keys by output index and \"undefined\"; made-up ids; unnamed dropped; cut arguments give {}",
       {R"J({"type":"response.output_item.added","output_index":3,"item":{"type":"function_call","name":"by_index"}})J",
        R"J({"type":"response.function_call_arguments.delta","item_id":3,"delta":"{\"n\":3}"})J",
        R"J({"type":"response.output_item.added","item":{"type":"function_call","id":"","name":"undef"}})J",
        R"J({"type":"response.function_call_arguments.delta","delta":"{\"u\":1}"})J",
        R"J({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_x","arguments":"{}"}})J",
        R"J({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_cut","call_id":"call_cut","name":"cut","arguments":"{\"path\":\"/tm"}})J",
        R"J({"type":"response.output_item.added","item":{"type":"message","id":"msg_1"}})J",
        R"J({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs_1"}})J"},
       "", {}, {},
       R"J([{"id":"<made>","name":"by_index","args":{"n":3}},{"id":"<made>","name":"undef","args":{"u":1}},{"id":"call_cut","name":"cut","args":{}}])J",
       nullptr},
      {"usage: the second report replaces the first; fractions and negatives add nothing",
       {R"J({"type":"response.completed","response":{"usage":{"input_tokens":10,"output_tokens":5,"input_tokens_details":{"cached_tokens":4},"output_tokens_details":{"reasoning_tokens":2}}}})J",
        R"J({"type":"response.completed","response":{"usage":{"input_tokens":11,"output_tokens":6,"input_tokens_details":{"cached_tokens":1.5},"output_tokens_details":{"reasoning_tokens":-1}}}})J",
        R"J({"type":"response.completed","response":{"usage":{"other":1}}})J"},
       "", {}, {}, "[]", R"J({"prompt_tokens":11,"completion_tokens":6})J"},
      {"an incomplete response is a normal reply",
       {R"J({"type":"response.output_text.delta","delta":"part"})J",
        R"J({"type":"response.incomplete","response":{"usage":{"input_tokens":1,"output_tokens":1,"input_tokens_details":{"cached_tokens":0}}}})J"},
       "part", {"part"}, {}, "[]", R"J({"prompt_tokens":1,"completion_tokens":1,"cachedTokens":0})J"},
      {"response.failed with a message",
       {R"J({"type":"response.output_text.delta","delta":"x"})J",
        R"J({"type":"response.failed","response":{"error":{"message":"boom"}}})J",
        R"J({"type":"response.output_text.delta","delta":"never"})J"},
       nullptr, {"x"}, {}, nullptr, nullptr, "Codex: boom"},
      {"response.failed without one", {R"J({"type":"response.failed","response":{}})J"}, nullptr, {}, {}, nullptr, nullptr,
       "Codex: request failed"},
      {"error with a message", {R"J({"type":"error","message":"bad input"})J"}, nullptr, {}, {}, nullptr, nullptr,
       "Codex: bad input"},
      {"error without one", {R"J({"type":"error","message":""})J"}, nullptr, {}, {}, nullptr, nullptr, "Codex: stream error"},
  };
  static const std::regex made("call_[0-9a-z]{8}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexStreamState state;
    test::Pieces text, thinking;
    const auto on_text = text.fn();
    const auto on_thinking = thinking.fn();
    std::optional<std::string> failure;
    for (const char* e : c.events) {
      if ((failure = handle_codex_event(J(e), state, on_text, on_thinking))) break;
    }
    EXPECT_EQ(text.get(), c.text_pieces);
    EXPECT_EQ(thinking.get(), c.thinking);
    if (c.failure) {
      EXPECT_EQ(failure.value_or("none"), c.failure);
      continue;
    }
    ASSERT_FALSE(failure) << *failure;
    const ModelReply r = finish_codex_reply(std::move(state));
    EXPECT_EQ(r.reply_text, c.text);
    bj::array calls;
    for (const auto& call : r.reply_tool_calls) {
      auto o = codex_tool_call_json(call);
      if (std::regex_match(call.id, made)) o["id"] = "<made>";
      calls.push_back(std::move(o));
    }
    EXPECT_EQ(json::dump(calls), c.calls);
    EXPECT_EQ(r.reply_usage ? json::dump(*r.reply_usage) : "none", c.usage ? c.usage : "none");
    const auto& msg = r.reply_message.as_object();
    EXPECT_EQ(json::dump(msg.at("role")), R"J("assistant")J");
    EXPECT_EQ(msg.at("text").as_string(), c.text);
    EXPECT_EQ(msg.at("toolCalls").as_array().size(), r.reply_tool_calls.size());
    EXPECT_FALSE(r.provider_model);
  }
}

TEST(CodexModelListTest, EntriesTable) {
  struct Case {
    const char* element;
    const char* expected;  // nullptr: left out
  };
  const std::vector<Case> cases = {
      {R"J({"slug":"gpt-5.2-codex","display_name":"GPT-5.2 Codex","visibility":"list"})J",
       R"J({"id":"gpt-5.2-codex","label":"GPT-5.2 Codex"})J"},
      {R"J({"slug":"a"})J", R"J({"id":"a","label":""})J"},
      {R"J({"slug":"a","visibility":3,"display_name":7})J", R"J({"id":"a","label":""})J"},
      {R"J({"slug":"hidden","visibility":"hide"})J", nullptr},
      {R"J({"slug":"a","visibility":"List"})J", nullptr},
      {R"J({"slug":"","display_name":"x"})J", nullptr},
      {R"J("gpt")J", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto entry = read_codex_model_entry(J(c.element));
    EXPECT_EQ(entry ? json::dump(*entry) : "none", c.expected ? c.expected : "none");
  }
}

class CodexCallTest : public ::testing::Test, protected test::HostedClientFixture {
 protected:
  rt::ManualClock clock{std::chrono::system_clock::now()};
  CodexCallTest() { codex.auth.clock = &clock; }

  void sign_in(std::int64_t expires_in_ms, std::string account = "acc-1") {
    bj::object record;
    record["access"] = "A1";
    record["refresh"] = "R1";
    record["expires"] = clock.wall_ms() + expires_in_ms;
    record["accountID"] = std::move(account);
    store::write_local_store_value(*bf.store, kChatgptAuthKey, record);
  }

  Outcome<ModelReply> call(ProviderConfig config, test::Pieces& text, test::Pieces& thinking) {
    const auto conv = js_array(R"J([{"role":"user","text":"Hi"}])J");
    const auto tools = js_array(R"J([{"name":"click","description":"d","parameters":{}}])J");
    const std::string system = "S";
    return run(codex_call(env, config, conv, tools, system, text.fn(), thinking.fn(), codex));
  }
};

TEST_F(CodexCallTest, StreamsAnAnswerWithTheSignInsTokens) {
  sign_in(600'000);
  server.enqueue(ScriptedReply::sse(sse_events({
      R"J({"type":"response.reasoning_summary_text.delta","delta":"hmm"})J",
      R"J({"type":"response.output_text.delta","delta":"Clicking."})J",
      R"J({"type":"response.output_item.done","item":{"type":"function_call","id":"fc","call_id":"call_1","name":"click","arguments":"{\"index\":2}"}})J",
      R"J({"type":"response.completed","response":{"usage":{"input_tokens":20,"output_tokens":7}}})J",
  })));
  ProviderConfig config;
  config.model = "gpt-5.2-codex";
  config.cache_key = "conv-9";
  test::Pieces text, thinking;
  auto r = call(config, text, thinking);
  ASSERT_TRUE(r) << r.failure();
  EXPECT_EQ(r->reply_text, "Clicking.");
  EXPECT_EQ(text.get(), std::vector<std::string>{"Clicking."});
  EXPECT_EQ(thinking.get(), std::vector<std::string>{"hmm"});
  EXPECT_EQ(json::dump(r->reply_message),
            R"J({"role":"assistant","text":"Clicking.","toolCalls":[{"id":"call_1","name":"click","args":{"index":2}}]})J");
  EXPECT_EQ(json::dump(*r->reply_usage), R"J({"prompt_tokens":20,"completion_tokens":7})J");

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.target, "/backend-api/codex/responses");
  EXPECT_EQ(req.header("authorization"), "Bearer A1");
  EXPECT_EQ(req.header("chatgpt-account-id"), "acc-1");
  EXPECT_EQ(req.header("session_id"), prompt_cache_key_for("conv-9"));
  EXPECT_EQ(req.body, json::dump(build_codex_body(config, js_array(R"J([{"role":"user","text":"Hi"}])J"),
                                                  js_array(R"J([{"name":"click","description":"d","parameters":{}}])J"),
                                                  "S")));
}

TEST_F(CodexCallTest, RenewsAStaleSignInFirst) {
  sign_in(10'000, "");
  server.enqueue(ScriptedReply::json(200, R"J({"access_token":"A2","expires_in":3600})J"));
  server.enqueue(ScriptedReply::sse(sse_events(
      {R"J({"type":"response.output_text.delta","delta":"ok"})J", R"J({"type":"response.completed"})J"})));
  test::Pieces text, thinking;
  auto r = call(ProviderConfig{}, text, thinking);
  ASSERT_TRUE(r) << r.failure();
  EXPECT_EQ(r->reply_text, "ok");
  EXPECT_FALSE(r->reply_usage);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/oauth/token");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer A2");
  EXPECT_FALSE(reqs[1].has_header("chatgpt-account-id"));
  EXPECT_TRUE(std::regex_match(reqs[1].header("session_id"), kUuidV4));
}

TEST_F(CodexCallTest, Failures) {
  test::Pieces text, thinking;
  // Not signed in: nothing is sent.
  auto r = call(ProviderConfig{}, text, thinking);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), kChatgptNotSignedIn);
  EXPECT_EQ(server.request_count(), 0u);

  sign_in(600'000);
  // A refusal.
  const std::string refusal = R"J({"error":{"message":"model not supported"}})J";
  server.enqueue(ScriptedReply::json(400, refusal));
  r = call(ProviderConfig{}, text, thinking);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), provider_error_text_for(400, refusal));

  // An error event carrying an error object fails with the reader's text.
  const std::string event = R"J({"type":"error","error":{"message":"overloaded right now"}})J";
  server.enqueue(ScriptedReply::sse(sse_events({R"J({"type":"response.output_text.delta","delta":"a"})J", event})));
  r = call(ProviderConfig{}, text, thinking);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), stream_error_text(J(event)));

  // A failed response stops the reading there.
  server.enqueue(ScriptedReply::sse(sse_events({R"J({"type":"response.failed","response":{"error":{"message":"nope"}}})J",
                                                R"J({"type":"response.output_text.delta","delta":"late"})J"})));
  r = call(ProviderConfig{}, text, thinking);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure(), "Codex: nope");
  EXPECT_EQ(text.get(), std::vector<std::string>{"a"});

  // Stopped before sending: cancelled, without a text.
  ProviderConfig stopped;
  stopped.stop_signal.cancel();
  r = call(stopped, text, thinking);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.is_cancelled());
}

// A body that ends cleanly before response.completed is a cut-off reply; a
// function call whose output_item.done never came is cut inside its arguments.
TEST_F(CodexCallTest, CutOffStreamsFail) {
  sign_in(600'000);
  const std::string text = R"J({"type":"response.output_text.delta","delta":"Deleting"})J";
  const std::string added =
      R"J({"type":"response.output_item.added","item":{"type":"function_call","id":"fc","call_id":"c1","name":"rm"}})J";
  const std::string args = R"J({"type":"response.function_call_arguments.delta","item_id":"fc","delta":"{\"path\":\"/ho"})J";
  const std::string done =
      R"J({"type":"response.output_item.done","item":{"type":"function_call","id":"fc","call_id":"c1","name":"rm","arguments":"{}"}})J";
  const std::string completed = R"J({"type":"response.completed"})J";
  const std::string incomplete = R"J({"type":"response.incomplete"})J";
  const std::vector<test::CutOffCase> cases = {
      {"inside text", sse_events({text}), kReplyCutOff},
      {"inside a tool call's arguments", sse_events({text, added, args}), kToolCallCutOff},
      {"after the tool call, before the completion", sse_events({text, added, args, done}), kReplyCutOff},
      {"inside the completion event", {sse_events({text})[0], R"(data: {"type":"response.compl)"}, kReplyCutOff},
      {"completed", sse_events({text, added, args, done, completed}), ""},
      {"incomplete counts as an end", sse_events({text, incomplete}), ""},
  };
  test::expect_cut_off_table(server, cases, "Deleting", [&] {
    test::Pieces pieces, thinking;
    return call(ProviderConfig{}, pieces, thinking);
  });
}

TEST_F(CodexCallTest, ClientTableRowsServeTheirTargets) {
  ProviderClientTable table;
  table.set(ClientKind::codex, codex_client_row(codex));
  table.set(ClientKind::openai_compatible, openai_compatible_client_row(openai));
  env.clients = &table;
  sign_in(600'000);
  server.enqueue(ScriptedReply::sse(sse_events(
      {R"J({"type":"response.output_text.delta","delta":"via codex"})J", R"J({"type":"response.completed"})J"})));
  server.enqueue(ScriptedReply::sse(sse_events({R"J({"choices":[{"delta":{"content":"via compat"}}]})J", "[DONE]"})));

  const auto conv = js_array(R"J([{"role":"user","text":"Hi"}])J");
  const bj::array tools;
  const std::string system = "S";
  const std::string memory;
  const bj::value chatgpt = J(R"J({"openaiAuth":"chatgpt"})J");
  const bj::value custom = J(R"J({"custom":{"baseUrl":")J" + server.url("/v1/") + R"J("}})J");
  test::Pieces a, b;
  auto via_codex = run(try_model_target(env, ModelTarget{"openai", "gpt-5.2-codex"}, chatgpt, conv, tools, system,
                                        memory, {}, false, false, a.fn(), {}));
  auto via_compat = run(try_model_target(env, ModelTarget{"custom", "m"}, custom, conv, tools, system, memory, {},
                                         false, false, b.fn(), {}));
  ASSERT_TRUE(via_codex);
  ASSERT_TRUE(via_compat);
  EXPECT_EQ(a.get(), std::vector<std::string>{"via codex"});
  EXPECT_EQ(b.get(), std::vector<std::string>{"via compat"});
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/backend-api/codex/responses");
  EXPECT_EQ(reqs[1].target, "/v1/chat/completions");
}

}  // namespace
}  // namespace cvn::providers
