#include "brain/providers/fallback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/json.hpp>

#include "brain/providers/error_text.hpp"
#include "brain/providers/send.hpp"
#include "brain/providers/sse_reader.hpp"
#include "common/json.hpp"
#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "store/json_store.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

namespace cvn::providers {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedReply;

using cvn::test::J;

std::string text_delta(std::string_view piece) {
  return "data: " + json::dump(bj::object{{"choices", bj::array{bj::object{{"delta", bj::object{{"content", piece}}}}}}}) +
         "\n\n";
}
ScriptedReply answer_stream(std::vector<std::string> pieces) {
  std::vector<std::string> events;
  for (const auto& p : pieces) events.push_back(text_delta(p));
  events.emplace_back("data: [DONE]\n\n");
  return ScriptedReply::sse(std::move(events));
}
ScriptedReply answer_whole(std::string_view text) {
  return ScriptedReply::json(
      200, json::dump(bj::object{{"choices", bj::array{bj::object{{"message", bj::object{{"content", text}}}}}}}));
}

// Adds each content delta to the reply and hands it to the caller.
EventHandler collect_text(ModelReply& out, const TextCallback& on_text) {
  return [&out, &on_text](const bj::value& event) -> std::optional<std::string> {
    boost::system::error_code ec;
    const auto* found = event.find_pointer("/choices/0/delta/content", ec);
    if (const auto* piece = found ? found->if_string() : nullptr) {
      out.reply_text += *piece;
      on_text(*piece);
    }
    return std::nullopt;
  };
}

// A minimal chat-completions client, enough to speak the scripted servers'
// replies: it sends through the real request sending and reads the real
// event stream, so failures carry the provider layer's own sentences.
asio::awaitable<Outcome<ModelReply>> scripted_chat_call(const ClientCall& c, bool stream) {
  const ProviderConfig& cfg = *c.config;
  const std::string url = cfg.base_url + "/chat/completions";
  const std::string body =
      json::dump(bj::object{{"model", cfg.model}, {"stream", stream}, {"messages", *c.conversation}});
  RequestBuilder make = [url, body] { return net::Request("POST", url, {}, body); };
  auto sending = send_provider_request(*c.env->http, make, provider_display_label(cfg.provider), cfg.model, 5000,
                                       c.env->post_ui, c.stop, 0, cfg.has_next_model, c.env->send);
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.end();
  ProviderResponse& reply = *sent;
  if (reply.status() < 200 || reply.status() > 299) {
    auto text = co_await provider_error_text(reply, c.stop);
    co_return fail(std::move(text));
  }
  ModelReply out;
  if (stream) {
    EventHandler handler = collect_text(out, c.on_text);
    auto status = co_await read_event_stream(reply, handler, c.stop, 5000);
    if (c.stop.is_cancelled()) co_return Cancelled{};
    if (!status) co_return fail(status.error());
  } else {
    auto all = co_await reply.read_all();
    if (!all) co_return fail(all.error());
    out.reply_text = std::string(bj::parse(*all).at_pointer("/choices/0/message/content").as_string());
  }
  out.reply_message = bj::object{{"role", "assistant"}, {"text", out.reply_text}};
  co_return out;
}

struct FallbackRun {
  Outcome<ModelReply> result = Cancelled{};
  std::vector<std::string> pieces;
};

class FallbackTest : public ::testing::Test {
 protected:
  FallbackTest() {
    clients_.set(ClientKind::openai_compatible,
                 {[](const ClientCall& c) { return scripted_chat_call(c, true); },
                  [](const ClientCall& c) { return scripted_chat_call(c, false); }});
    env_.http = &http_;
    env_.post_ui = [this](bj::object m) {
      std::lock_guard lock(mu_);
      ui_.push_back(json::dump(m));
    };
    env_.programs = ProgramSearch{{bin_.path()}, std::nullopt};
    env_.send.tables = &rate_tables_;
    env_.cooldowns = &cooldowns_;
    env_.clients = &clients_;
    env_.clock = &clock_;
  }

  // "custom" on server a, "local" on server b, auto-switch on.
  bj::value two_endpoints(std::string_view primary = "custom") const {
    bj::object s;
    s["provider"] = primary;
    s["models"] = bj::object{{"custom", "m-custom"}};
    s["custom"] = bj::object{{"baseUrl", a_.url("/v1")}};
    s["local"] = bj::object{{"port", b_.port()}};
    s["autoSwitch"] = bj::object{{"enabled", true}};
    return s;
  }

  FallbackRun stream(const bj::value& settings, std::optional<rt::CancelToken> stop = std::nullopt) {
    FallbackRun out;
    std::mutex pieces_mu;
    TextCallback on_text = [&](std::string_view p) {
      std::lock_guard lock(pieces_mu);
      out.pieces.emplace_back(p);
    };
    out.result = test::run_sync(rt_, stream_with_fallback(env_, settings, conversation_, {}, "system", "memory",
                                                          on_text, TextCallback(), stop));
    return out;
  }
  Outcome<ModelReply> complete(const bj::value& settings) {
    return test::run_sync(rt_, complete_with_fallback(env_, settings, conversation_, {}, "system", "memory"));
  }

  std::vector<std::string> ui() {
    std::lock_guard lock(mu_);
    return ui_;
  }
  std::string model_asked(const test::ScriptedHttpServer& server, std::size_t i) const {
    return std::string(J(server.requests().at(i).body).at("model").as_string());
  }
  void install(const std::string& program) {
    test::write_file(bin_ / program, "#!/bin/sh\n");
    fs::permissions(bin_ / program, fs::perms::owner_all);
  }

  rt::Runtime rt_;
  test::ScriptedHttpServer a_;
  test::ScriptedHttpServer b_;
  net::HttpClient http_{rt_.executor().inner()};
  test::TempDir bin_;
  RateLimitTables rate_tables_;
  CooldownTable cooldowns_;
  ProviderClientTable clients_;
  rt::ManualClock clock_;
  ModelCallEnv env_;
  std::mutex mu_;
  std::vector<std::string> ui_;
  bj::array conversation_ = J(R"([{"role":"user","text":"Tell me a story about a dragon."}])").as_array();
};

TEST_F(FallbackTest, TextThenRateLimitIsWithdrawnAndTheNextCandidateAnswers) {
  a_.enqueue(ScriptedReply::sse({text_delta("Once upon"), R"(data: {"error":{"code":429,"message":"Rate limit reached"}})"
                                                          "\n\n"}));
  b_.enqueue(answer_stream({"A dragon ", "slept."}));

  auto out = stream(two_endpoints());
  ASSERT_TRUE(out.result.has_value()) << out.result.failure();
  const ModelReply& r = *out.result;
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Once upon", "A dragon ", "slept."}));
  EXPECT_EQ(ui(), std::vector<std::string>{R"({"type":"assistant_delta_cancel"})"});
  EXPECT_EQ(r.reply_text, "A dragon slept.");
  EXPECT_EQ(r.served_by, "local");
  EXPECT_EQ(json::dump(r.reply_message), R"({"role":"assistant","text":"A dragon slept.","servedBy":"local"})");
  EXPECT_EQ(r.route_from, "custom/m-custom");
  EXPECT_EQ(r.route_reason, "rate-limit");
  EXPECT_EQ(r.route_detail, "429 Rate limit reached");
  EXPECT_FALSE(r.switched_to.has_value());  // another provider answered
  EXPECT_EQ(model_asked(a_, 0), "m-custom");

  // The failed model cools down for two minutes; the one that answered does not.
  EXPECT_TRUE(is_model_cooling_down({"custom", "m-custom"}, clock_.mono_now(), cooldowns_));
  EXPECT_FALSE(is_model_cooling_down({"local", ""}, clock_.mono_now(), cooldowns_));
  clock_.advance(120s);
  EXPECT_FALSE(is_model_cooling_down({"custom", "m-custom"}, clock_.mono_now(), cooldowns_));
}

TEST_F(FallbackTest, WithAutoSwitchOffShownTextEndsTheCall) {
  auto settings = two_endpoints();
  settings.as_object()["autoSwitch"] = bj::object{{"enabled", false}};
  a_.enqueue(ScriptedReply::sse({text_delta("Once upon"), R"(data: {"error":{"code":429,"message":"Rate limit reached"}})"
                                                          "\n\n"}));
  auto out = stream(settings);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.failure(), "429 Rate limit reached");
  EXPECT_TRUE(ui().empty());
  EXPECT_EQ(b_.request_count(), 0u);
  EXPECT_FALSE(is_model_cooling_down({"custom", "m-custom"}, clock_.mono_now(), cooldowns_));
}

TEST_F(FallbackTest, AuthFailureSkipsTheProvidersOtherModelsRateLimitOnlyTheModel) {
  auto settings = two_endpoints();
  settings.as_object()["models"] = bj::object{{"custom", "m1"}};
  settings.as_object()["_route"] = J(R"(["custom/m1", "custom/m2", "local/x"])");

  a_.enqueue(ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  b_.enqueue(answer_stream({"ok"}));
  auto out = stream(settings);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(a_.request_count(), 1u);  // m2 was passed over
  EXPECT_EQ(out.result->served_by, "local/x");
  EXPECT_EQ(out.result->route_reason, "auth");
  // The whole provider cools for ten minutes.
  EXPECT_TRUE(is_model_cooling_down({"custom", "m2"}, clock_.mono_now(), cooldowns_));
  clock_.advance(600s);
  EXPECT_FALSE(is_model_cooling_down({"custom", "m2"}, clock_.mono_now(), cooldowns_));

  a_.enqueue(ScriptedReply::json(429, R"({"error":{"message":"slow down"}})"));
  a_.enqueue(answer_stream({"from m2"}));
  out = stream(settings);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(model_asked(a_, 1), "m1");
  EXPECT_EQ(model_asked(a_, 2), "m2");
  const ModelReply& r = *out.result;
  EXPECT_EQ(r.served_by, "custom/m2");
  EXPECT_EQ(r.switched_from, "m1");
  EXPECT_EQ(r.switched_to, "m2");
  EXPECT_EQ(r.route_from, "custom/m1");
  EXPECT_EQ(r.route_reason, "rate-limit");
  EXPECT_TRUE(r.switch_reason->starts_with("429 Too Many Requests — slow down")) << *r.switch_reason;
  EXPECT_EQ(b_.request_count(), 1u);

  // A route that names nothing usable still has the settings' own target.
  settings.as_object()["_route"] = J(R"(["mistral/large", 5])");
  a_.enqueue(answer_stream({"from m1"}));
  out = stream(settings);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->served_by, "custom/m1");
  EXPECT_FALSE(out.result->route_from.has_value());
}

TEST_F(FallbackTest, CooledProvidersRankLastUntilTheInjectedClockPassesTheirExpiry) {
  // A third endpoint, the cloud, ranks above "custom" while it is not cooling.
  test::TempDir data;
  auto store = store::JsonStore::open(data.path());
  store->set_storage_value("cloudSession", J(R"({"accessToken":"t"})"));
  env_.store = store.get();
  test::ScriptedHttpServer cloud;
  auto settings = two_endpoints("local");
  settings.as_object()["cloud"] = bj::object{{"baseUrl", cloud.url("")}};

  auto model_of = [](const test::RecordedRequest& r) { return std::string(J(r.body).at("model").as_string()); };
  b_.set_responder([](const test::RecordedRequest&) { return ScriptedReply::json(503, R"({"error":{"message":"busy"}})"); });
  cloud.set_responder([&](const test::RecordedRequest& r) {
    if (model_of(r) == "cvnf-large") return ScriptedReply::json(401, R"({"error":{"message":"expired"}})");
    return answer_stream({"cloud"});
  });
  a_.set_responder([](const test::RecordedRequest&) { return answer_stream({"custom"}); });

  // local fails, the cloud refuses the key (cooling the whole cloud), custom answers.
  auto out = stream(settings);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->served_by, "custom/m-custom");
  EXPECT_EQ(cloud.request_count(), 1u);

  // While the cloud cools, custom is asked right after local.
  clock_.advance(599s);
  out = stream(settings);
  EXPECT_EQ(out.result->served_by, "custom/m-custom");
  EXPECT_EQ(cloud.request_count(), 1u);

  // Past the expiry the cloud ranks first again (its large model refuses,
  // which passes over its small one, and custom answers once more).
  clock_.advance(1s);
  out = stream(settings);
  EXPECT_EQ(cloud.request_count(), 2u);
  EXPECT_EQ(out.result->route_reason, "auth");
}

TEST_F(FallbackTest, EmptyAnswersAndTheNoModelTexts) {
  // An empty answer while another candidate follows: cooled and passed on.
  a_.enqueue(answer_stream({"  \n "}));
  b_.enqueue(answer_stream({"real"}));
  auto out = stream(two_endpoints());
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->served_by, "local");
  EXPECT_EQ(out.result->route_reason, "empty");
  EXPECT_EQ(out.result->route_detail, "your custom endpoint (m-custom) gave an empty reply.");
  EXPECT_TRUE(is_model_cooling_down({"custom", "m-custom"}, clock_.mono_now(), cooldowns_));
  EXPECT_EQ(ui(), std::vector<std::string>{R"({"type":"assistant_delta_cancel"})"});

  // The same answer from the last candidate is the answer.
  a_.enqueue(ScriptedReply::json(503, R"({"error":{"message":"busy"}})"));
  b_.enqueue(answer_stream({" "}));
  out = stream(two_endpoints());
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->reply_text, " ");
  EXPECT_EQ(out.result->served_by, "local");
  EXPECT_EQ(out.result->route_reason, "server");

  // One candidate: its own failure text. Several: the listing.
  auto only_custom = two_endpoints();
  only_custom.as_object().erase("local");
  a_.enqueue(ScriptedReply::json(500, R"({"error":{"message":"boom"}})"));
  out = stream(only_custom);
  EXPECT_EQ(out.result.failure(), "500 Internal Server Error — boom — the provider had a temporary error. Try again shortly.");

  a_.enqueue(ScriptedReply::json(500, R"({"error":{"message":"boom"}})"));
  b_.enqueue(ScriptedReply::json(404, R"({"error":{"message":"no such model"}})"));
  out = stream(two_endpoints());
  EXPECT_EQ(out.result.failure(),
            "404 Not Found — no such model — the model name may be wrong or unavailable to your key. Clear the Model "
            "field to use the default.\n\nAuto-switch tried every connected model and none could continue: your "
            "custom endpoint (m-custom) (server), the local model (not found).");

  // A primary that cannot serve and nothing else connected.
  out = stream(J(R"({"provider":"claude","autoSwitch":{"enabled":true}})"));
  EXPECT_EQ(out.result.failure(),
            "No API key set for Claude (Anthropic). Open the extension settings and add your key.");
  // Auto-switch off on a provider without models.
  out = stream(J(R"({"provider":"local","local":{"port":1}})"));
  EXPECT_EQ(out.result.failure(), "No model available.");
}

TEST_F(FallbackTest, SingleProviderWalksItsOwnFallbackModels) {
  test::ScriptedHttpServer cloud;
  const auto settings = J(std::string(R"({"provider":"cloud","cloud":{"baseUrl":")") + cloud.url("") + R"("}})");
  cloud.enqueue(ScriptedReply::json(503, R"({"error":{"message":"busy"}})"));
  cloud.enqueue(answer_whole("small answer"));
  auto r = complete(settings);
  ASSERT_TRUE(r.has_value()) << r.failure();
  EXPECT_EQ(r->reply_text, "small answer");
  EXPECT_EQ(r->served_by, "cloud/cvnf-small");
  EXPECT_EQ(r->switched_from, "cvnf-large");
  EXPECT_EQ(r->switched_to, "cvnf-small");
  EXPECT_TRUE(r->switch_reason->starts_with("503 Service Unavailable — busy"));
  EXPECT_FALSE(r->route_from.has_value());
  EXPECT_EQ(cloud.requests().at(0).target, "/v1/chat/completions");

  // A failure that is not worth another model ends the call.
  cloud.enqueue(ScriptedReply::json(400, R"({"error":{"message":"bad request"}})"));
  r = complete(settings);
  EXPECT_EQ(r.failure(), "400 Bad Request — bad request");
  EXPECT_EQ(cloud.request_count(), 3u);

  // Streamed text pins the call to the model that showed it.
  cloud.enqueue(ScriptedReply::sse({text_delta("half"), R"(data: {"error":{"code":503,"message":"overloaded"}})"
                                                        "\n\n"}));
  auto out = stream(settings);
  EXPECT_EQ(out.result.failure(), "503 overloaded");
  EXPECT_EQ(cloud.request_count(), 4u);
}

TEST_F(FallbackTest, CancellingDuringAnAttemptEndsTheCallWithoutCoolDown) {
  ScriptedReply slow = answer_stream({"late"});
  slow.stall_before_head = 3s;
  a_.enqueue(slow);
  rt::CancelToken stop;
  std::thread canceller([&] {
    a_.wait_for_requests(1);
    stop.cancel();
  });
  auto out = stream(two_endpoints(), stop);
  canceller.join();
  ASSERT_FALSE(out.result.has_value());
  EXPECT_TRUE(out.result.is_cancelled());
  EXPECT_EQ(b_.request_count(), 0u);
  EXPECT_FALSE(is_model_cooling_down({"custom", "m-custom"}, clock_.mono_now(), cooldowns_));

  // Already stopped: nothing is asked.
  out = stream(two_endpoints(), stop);
  EXPECT_TRUE(out.result.is_cancelled());
  EXPECT_EQ(a_.request_count(), 1u);
}

// The coding-assistant provider, faked: it records what it was handed.
struct AssistantCalls {
  std::mutex mu;
  std::vector<std::string> models;
  std::vector<std::string> memory;
  bool saw_system_prompt = false;
  bool saw_config = false;
  std::function<Outcome<ModelReply>(const std::string& model)> answer;
};

ProviderClientRow assistant_row(std::shared_ptr<AssistantCalls> calls) {
  auto fn = [calls](const ClientCall& c) -> asio::awaitable<Outcome<ModelReply>> {
    {
      std::lock_guard lock(calls->mu);
      calls->models.push_back(c.target->model);
      calls->memory.push_back(c.memory_context ? *c.memory_context : "<none>");
      calls->saw_system_prompt = calls->saw_system_prompt || c.system_prompt || c.tool_defs;
      calls->saw_config = calls->saw_config || c.config;
    }
    c.on_text("piece");  // both forms hand a callable
    c.on_thinking("thought");
    co_return calls->answer(c.target->model);
  };
  return {fn, fn};
}

TEST_F(FallbackTest, CodingAssistants) {
  auto calls = std::make_shared<AssistantCalls>();
  calls->answer = [](const std::string& model) -> Outcome<ModelReply> {
    if (model.starts_with("codex")) return fail("401 Unauthorized — please sign in again");
    ModelReply r;
    r.reply_text = "done";
    return r;
  };
  clients_.set(ClientKind::coding_assistant, assistant_row(calls));
  install("codex");
  install("claude");
  auto settings = J(R"({"provider":"cliagent","models":{"cliagent":"codex"},
                       "cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true},"claude":{"enabled":true}}}})");

  // Auto-switch off: one call, no served label, the memory context only.
  auto r = complete(settings);
  EXPECT_EQ(r.failure(), "401 Unauthorized — please sign in again");
  EXPECT_EQ(calls->models, std::vector<std::string>{"codex"});
  EXPECT_EQ(calls->memory, std::vector<std::string>{"memory"});
  EXPECT_FALSE(calls->saw_system_prompt || calls->saw_config);

  // Two assistants have their own route keys: one's auth failure leaves the other.
  settings.as_object()["autoSwitch"] = bj::object{{"enabled", true}};
  settings.as_object()["_route"] = J(R"(["cliagent/claude"])");
  auto out = stream(settings);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(calls->models, (std::vector<std::string>{"codex", "codex", "claude"}));
  EXPECT_EQ(out.result->served_by, "cliagent/claude");
  EXPECT_EQ(out.result->route_from, "cliagent/codex");
  EXPECT_EQ(out.result->route_reason, "auth");
  EXPECT_FALSE(out.result->switched_to.has_value());
  EXPECT_TRUE(is_model_cooling_down({"cliagent", "codex/o3"}, clock_.mono_now(), cooldowns_));
  EXPECT_FALSE(is_model_cooling_down({"cliagent", "claude"}, clock_.mono_now(), cooldowns_));
  EXPECT_EQ(ui(), std::vector<std::string>{R"({"type":"assistant_delta_cancel"})"});
}

// Which client serves a target and what it is handed.
TEST(ProviderAttempt, ClientTableRoutesTargetsAndHandsTheirCallbacks) {
  rt::Runtime rt;
  struct Seen {
    ClientKind kind;
    bool streamed;
    bool text;
    bool thinking;
    bool mixed;
    bool has_next;
  };
  std::vector<Seen> seen;
  std::mutex mu;
  ProviderClientTable table;
  for (auto kind : {ClientKind::coding_assistant, ClientKind::codex, ClientKind::openai_compatible, ClientKind::gemini,
                    ClientKind::anthropic}) {
    auto make = [&, kind](bool streamed) {
      return [&, kind, streamed](const ClientCall& c) -> asio::awaitable<Outcome<ModelReply>> {
        std::lock_guard lock(mu);
        seen.push_back({kind, streamed, bool(c.on_text), bool(c.on_thinking), c.mixed_gemini_models,
                        c.config && c.config->has_next_model});
        co_return ModelReply{};
      };
    };
    table.set(kind, {make(true), make(false)});
  }
  ModelCallEnv env;
  env.clients = &table;
  const bj::array none;
  const std::string empty;
  auto attempt = [&](ModelTarget target, std::string_view settings, bool streams) {
    TextCallback on_text;
    if (streams) on_text = do_nothing_callback;
    const auto s = J(settings);
    (void)test::run_sync(rt, try_model_target(env, target, s, none, none, empty, empty, {}, true, true, on_text, {}));
    std::lock_guard lock(mu);
    return seen.back();
  };

  auto s = attempt({"openai", "gpt-5.5"}, R"({"openaiAuth":"chatgpt","keys":{"openai":"sk"}})", false);
  EXPECT_EQ(s.kind, ClientKind::codex);
  EXPECT_TRUE(s.text && s.thinking);  // do-nothing callbacks without streaming
  EXPECT_TRUE(s.has_next);
  s = attempt({"cliagent", "codex"}, "{}", false);
  EXPECT_EQ(s.kind, ClientKind::coding_assistant);
  EXPECT_TRUE(s.text && s.thinking && !s.has_next);
  s = attempt({"openai", "gpt-5.5"}, R"({"openaiAuth":"apikey"})", true);
  EXPECT_EQ(s.kind, ClientKind::openai_compatible);
  EXPECT_TRUE(s.streamed && s.text && !s.thinking);
  s = attempt({"local", ""}, "{}", false);
  EXPECT_EQ(s.kind, ClientKind::openai_compatible);
  EXPECT_FALSE(s.streamed || s.text || s.thinking);
  s = attempt({"gemini", "g"}, "{}", false);
  EXPECT_EQ(s.kind, ClientKind::gemini);
  EXPECT_TRUE(s.mixed && !s.text);
  s = attempt({"claude", "c"}, "{}", true);
  EXPECT_EQ(s.kind, ClientKind::anthropic);
  EXPECT_TRUE(s.text && s.thinking && !s.mixed);
  s = attempt({"mistral", "m"}, "{}", false);
  EXPECT_EQ(s.kind, ClientKind::anthropic);
  EXPECT_FALSE(s.text || s.thinking);

  // A kind without a registered client fails the attempt with a sentence.
  ProviderClientTable empty_table;
  env.clients = &empty_table;
  const auto s2 = J("{}");
  auto r = test::run_sync(rt, try_model_target(env, {"claude", "c"}, s2, none, none, empty, empty, {}, false, false,
                                               {}, {}));
  EXPECT_EQ(r.failure(), "Claude (Anthropic) has no client in this build.");
}

}  // namespace
}  // namespace cvn::providers
