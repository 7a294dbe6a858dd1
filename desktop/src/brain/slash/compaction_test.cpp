#include "brain/slash/compaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string_view>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/providers/rate_limits.hpp"
#include "brain/slash/slash_handler.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"
#include "support/temp_dir.hpp"

namespace cvn::slash {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using chat::test::eventually;
using cvn::test::ScriptedReply;

using cvn::test::J;

// ---------------------------------------------------------------- pure parts

TEST(CompactionText, Transcript) {
  struct Case {
    const char* name;
    const char* messages;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one user message and tool results", R"([{"role":"user","text":"a"},{"role":"tool","text":"r"},
        {"role":"tool","text":"s"}])",
       std::nullopt},
      {"only white space", R"([{"role":"user","text":"  "},{"role":"assistant","text":"\n\t"}])", std::nullopt},
      {"labels, trimming and pictures", R"([{"role":"user","text":"  Hi  "},{"role":"assistant","text":"Hello"},
        {"role":"tool","text":"42"},{"role":"system","text":"sys"},{"text":"no role"},
        {"role":"user","text":" ","images":["a","b"]},{"role":"assistant","text":"","images":[]}])",
       "User: Hi\n\nAssistant: Hello\n\nTool result: 42\n\nUser: sys\n\nUser: no role\n\n"
       "User:  [2 image(s) attached]"},
      {"anything that is not an object counts but says nothing", R"([7,{"role":"user","text":"only"}])",
       "User: only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_compaction_transcript(J(c.messages).as_array()), c.expected);
  }
}

TEST(CompactionText, PromptSettingsAndNote) {
  const std::string prompt = build_compaction_prompt("");
  EXPECT_EQ(prompt.size(), 484u);
  EXPECT_TRUE(prompt.ends_with("no preamble, under 400 words."));
  EXPECT_EQ(build_compaction_prompt("prices and dates"),
            prompt + " Pay particular attention to, and keep every detail about: prices and dates.");

  EXPECT_EQ(json::dump(settings_with_cli_log_open(J(R"({"a":1,"_cliLogOpen":false})"))),
            R"({"a":1,"_cliLogOpen":true})");
  EXPECT_EQ(json::dump(settings_with_cli_log_open(J("[1]"))), "[1]");

  EXPECT_EQ(json::dump(build_compacted_note("- kept", J(R"({"log":[],"logMs":5})"))),
            R"({"role":"assistant","text":"**Compacted.** The conversation so far, as the note I am keeping:\n\n)"
            R"(- kept","compacted":true})");
  EXPECT_EQ(json::dump(build_compacted_note("x", J(R"({"logMs":12,"log":[{"k":"cmd"}]})"))),
            R"({"role":"assistant","text":"**Compacted.** The conversation so far, as the note I am keeping:\n\nx",)"
            R"("compacted":true,"log":[{"k":"cmd"}],"logMs":12})");
  EXPECT_EQ(json::dump(build_compacted_note("x", J(R"({"log":["l"]})")).at("logMs")), "0");
}

TEST(CompactionText, RetryWithoutStreaming) {
  EXPECT_TRUE(may_retry_without_streaming(J(R"({"provider":"custom"})")));
  EXPECT_TRUE(may_retry_without_streaming(J(R"({"provider":"custom","autoSwitch":{"enabled":"yes"}})")));
  EXPECT_FALSE(may_retry_without_streaming(J(R"({"provider":"custom","autoSwitch":{"enabled":true}})")));
  EXPECT_FALSE(may_retry_without_streaming(J(R"({"provider":"cliagent"})")));
}

// ---------------------------------------------------------------- the run

std::string sse_delta(std::string_view piece) {
  return "data: " + json::dump(bj::object{{"choices", bj::array{bj::object{{"delta", bj::object{{"content", piece}}}}}}}) +
         "\n\n";
}
ScriptedReply streamed(std::vector<std::string_view> pieces) {
  std::vector<std::string> events;
  for (auto p : pieces) events.push_back(sse_delta(p));
  events.emplace_back("data: [DONE]\n\n");
  return ScriptedReply::sse(std::move(events));
}
ScriptedReply whole(std::string_view text) {
  return ScriptedReply::json(
      200, json::dump(bj::object{{"choices", bj::array{bj::object{{"message", bj::object{{"content", text}}}}}}}));
}

// A chat router whose slash step is the real one, a "custom" endpoint on a
// loopback server, and a conversation c_1 with `count` messages.
constexpr std::string_view kRunEnded = R"({"type":"running","value":false,"conv":"c_1"})";

struct CompactionRun : ::testing::Test, chat::test::RouterFixture {
  cvn::test::ScriptedHttpServer server;
  cvn::test::TempDir bin;
  providers::ProviderClientTable clients;
  providers::CooldownTable cooldowns;
  providers::RateLimitTables rate_tables;
  std::atomic<int> assistant_calls{0};

  CompactionRun() {
    clients.set(providers::ClientKind::openai_compatible,
                providers::openai_compatible_client_row(providers::OpenAiCallSettings{}));
    clients.set(providers::ClientKind::coding_assistant,
                {[this](const providers::ClientCall&) -> boost::asio::awaitable<Outcome<providers::ModelReply>> {
                   ++assistant_calls;
                   co_return fail("Codex stopped with an error.");
                 },
                 [this](const providers::ClientCall&) -> boost::asio::awaitable<Outcome<providers::ModelReply>> {
                   ++assistant_calls;
                   co_return fail("Codex stopped with an error.");
                 }});
    SlashHooks h;
    h.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
    h.model_call_env = [this](std::shared_ptr<brain::Brain> b) {
      auto env = providers::ModelCallEnv::for_brain(
          b, [b](bj::object m) { chat::post_ui_message(*b, std::move(m)); });
      env.clients = &clients;
      env.cooldowns = &cooldowns;
      env.send.tables = &rate_tables;
      env.send.wait_scale = 0.001;
      env.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
      return env;
    };
    set_slash_hooks(*brain, std::move(h));
    hooks([](chat::RouterHooks& r) { r.handle_slash_command = handle_slash_command; });
    settings(R"({"stream":true})");
    conversations(12);
    connect();
  }

  void settings(std::string_view extra) {
    auto s = J(R"({"provider":"custom","models":{"custom":"m-1"},"autoSwitch":{"enabled":false}})").as_object();
    s["custom"] = bj::object{{"baseUrl", server.url("/v1")}};
    const bj::value more = J(extra);
    for (const auto& kv : more.as_object()) s[kv.key()] = kv.value();
    store::write_local_store_value(brain->store(), "settings", s);
  }
  void conversations(int count) {
    bj::array messages;
    for (int i = 0; i < count; ++i)
      messages.push_back(bj::object{{"role", i % 2 ? "assistant" : "user"}, {"text", "m" + std::to_string(i)}});
    store::write_local_store_value(brain->store(), "conversations",
                                   J(R"([{"id":"c_1","title":"One","createdAt":1,"updatedAt":1},
                                          {"id":"c_2","title":"Two","createdAt":1,"updatedAt":1}])"));
    store::write_local_store_value(brain->store(), "activeConversationId", "c_1");
    store::write_local_store_value(brain->store(), "conv:c_1", messages);
    store::write_local_store_value(brain->store(), "conv:c_2", J(R"([{"role":"user","text":"other"}])"));
  }
  bj::array stored(std::string_view id) const {
    return store::read_local_store_value(brain->store(), "conv:" + std::string(id)).as_array();
  }

  // Sends /compact and waits until the run has ended; the page's messages
  // of the compaction (runs lists and previews left out).
  std::vector<std::string> compact(std::string_view text = "/compact") {
    post(bj::object{{"type", "chat"}, {"text", text}});
    // The runs list goes out when the run is admitted and again when it ends;
    // the run leaves the registry just before the page hears of its end.
    EXPECT_TRUE(eventually([&] {
      const auto all = page();
      return page("runs").size() >= 2 && !agent::any_agent_runs(*brain) &&
             std::find(all.begin(), all.end(), kRunEnded) != all.end();
    }));
    std::vector<std::string> out;
    for (const auto& m : page()) {
      const auto type = J(m).at("type").as_string();
      if (type != "runs" && type != "chat_preview") out.push_back(m);
    }
    // Every path ends the run, which the page hears last. A run that fails at
    // once may end before the slash command's own idle line checks for it,
    // and the page then hears the end twice.
    bool ended = false;
    while (!out.empty() && out.back() == kRunEnded) {
      out.pop_back();
      ended = true;
    }
    if (!ended) ADD_FAILURE() << "the run's end was not the last message";
    return out;
  }
  std::string user_text_sent(std::size_t request) const {
    const auto body = J(server.requests().at(request).body);
    return std::string(body.at("messages").as_array().back().at("content").as_string());
  }
};

constexpr const char* kRunning = R"({"type":"running","value":true,"conv":"c_1"})";
constexpr const char* kCompacting = R"({"type":"info","text":"Compacting this chat…","level":"notice"})";

std::string note_text(std::string_view summary) {
  return std::string(kCompactedNotePrefix) + std::string(summary);
}

TEST_F(CompactionRun, TwelveMessagesBecomeOneStreamedNote) {
  server.enqueue(streamed({"- goal: ", "ship it"}));
  const auto page = compact("/compact  prices and dates ");

  const std::string note = json::dump(bj::value(note_text("- goal: ship it")));
  EXPECT_EQ(page, (std::vector<std::string>{
                      kRunning, kCompacting, R"({"type":"assistant_delta","text":"- goal: ","conv":"c_1"})",
                      R"({"type":"assistant_delta","text":"ship it","conv":"c_1"})",
                      R"({"type":"assistant_done","text":)" + note + R"(,"conv":"c_1"})",
                      R"({"type":"info","text":"Compacted 12 message(s) into one note.","level":"notice"})",
                      R"({"type":"done","conv":"c_1"})"}));
  EXPECT_EQ(json::dump(stored("c_1")), json::dump(bj::array{build_compacted_note("- goal: ship it", nullptr)}));

  // One streamed request: the compaction's system prompt, then the
  // instruction with the focus sentence and the transcript.
  ASSERT_EQ(server.request_count(), 1u);
  const auto body = J(server.requests().at(0).body);
  EXPECT_EQ(body.at("stream"), true);
  EXPECT_EQ(body.at("messages").at(0).at("content").as_string(), kCompactionSystemPrompt);
  const std::string sent = user_text_sent(0);
  EXPECT_TRUE(sent.starts_with(build_compaction_prompt("prices and dates") + "\n\n--- conversation ---\n\nUser: m0"));
  EXPECT_TRUE(sent.ends_with("Assistant: m11"));
}

TEST_F(CompactionRun, WithoutStreamingTheNoteArrivesWhole) {
  settings(R"({"stream":false})");
  server.enqueue(whole("  - note  "));
  const auto page = compact();
  EXPECT_EQ(page.at(2), R"({"type":"assistant","text":)" + json::dump(bj::value(note_text("- note"))) +
                            R"(,"conv":"c_1"})");
  EXPECT_EQ(page.size(), 5u);
  EXPECT_EQ(J(server.requests().at(0).body).as_object().count("stream"), 0u);
  EXPECT_EQ(stored("c_1").size(), 1u);
}

TEST_F(CompactionRun, AFailedStreamIsWithdrawnAndTriedOnceWhole) {
  server.enqueue(ScriptedReply::sse(
      {sse_delta("half"), R"(data: {"error":{"code":429,"message":"Rate limit reached"}})" "\n\n"}));
  server.enqueue(whole("- whole"));
  const auto page = compact();
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(J(server.requests().at(0).body).at("stream"), true);
  EXPECT_EQ(J(server.requests().at(1).body).as_object().count("stream"), 0u);
  EXPECT_EQ(page.at(2), R"({"type":"assistant_delta","text":"half","conv":"c_1"})");
  EXPECT_EQ(page.at(3), R"({"type":"assistant_delta_cancel","conv":"c_1"})");
  EXPECT_EQ(page.at(4), R"({"type":"assistant","text":)" + json::dump(bj::value(note_text("- whole"))) +
                            R"(,"conv":"c_1"})");
  EXPECT_EQ(stored("c_1").size(), 1u);
}

TEST_F(CompactionRun, FailuresLeaveTheConversationAsItWas) {
  // A coding assistant's failed stream is not tried again.
  fs::path codex = bin.path() / "codex";
  cvn::test::write_file(codex, "#!/bin/sh\n");
  fs::permissions(codex, fs::perms::owner_all);
  settings(R"({"provider":"cliagent","models":{"cliagent":"codex"},
               "cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true}}}})");
  auto page = compact();
  EXPECT_EQ(assistant_calls.load(), 1);
  ASSERT_EQ(page.size(), 3u) << ::testing::PrintToString(page);
  EXPECT_EQ(J(page[2]).at("type"), "error");
  EXPECT_EQ(J(page[2]).at("error"), "Codex stopped with an error.");

  // An empty answer.
  sink->clear();
  settings(R"({"stream":false})");
  server.enqueue(whole("   "));
  page = compact();
  ASSERT_EQ(page.size(), 3u) << ::testing::PrintToString(page);
  EXPECT_EQ(J(page[2]).at("error").as_string(), kEmptySummary);

  // A refusal of the endpoint, whole: no retry.
  sink->clear();
  server.enqueue(ScriptedReply::json(400, R"({"error":{"message":"bad model"}})"));
  page = compact();
  ASSERT_EQ(page.size(), 3u) << ::testing::PrintToString(page);
  EXPECT_EQ(J(page[2]).at("type"), "error");
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(stored("c_1").size(), 12u);
}

TEST_F(CompactionRun, AChangeWhileTheModelWritesReplacesNothing) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {"the page switched conversations",
       [&] { store::write_local_store_value(brain->store(), "activeConversationId", "c_2"); }, kChatChanged.data()},
      {"a message was added",
       [&] {
         auto messages = stored("c_1");
         messages.push_back(bj::object{{"role", "user"}, {"text", "more"}});
         store::write_local_store_value(brain->store(), "conv:c_1", messages);
       },
       kChatChanged.data()},
      {"the person pressed stop",
       [&] { agent::stop_agent_runs(*brain, agent::RunSelector::of_conversation("c_1")); },
       kCompactingStopped.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conversations(12);
    sink->clear();
    server.set_responder([&](const cvn::test::RecordedRequest&) {
      c.change();
      auto reply = streamed({"- note"});
      reply.piece_delay = std::chrono::milliseconds(20);
      return reply;
    });
    const auto page = compact();
    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(page.back(), R"({"type":"info","text":")" + std::string(c.notice) + R"(","level":"notice"})");
    const auto cancels = std::count(page.begin(), page.end(), R"({"type":"assistant_delta_cancel","conv":"c_1"})");
    const auto deltas = std::count_if(page.begin(), page.end(), [](const std::string& m) {
      return m.starts_with(R"({"type":"assistant_delta",)");
    });
    EXPECT_EQ(cancels, deltas > 0 ? 1 : 0);
    EXPECT_EQ(stored("c_1").size() >= 12u, true);
    EXPECT_EQ(stored("c_2").size(), 1u);
  }
}

TEST_F(CompactionRun, RefusedBeforeAnyModelCall) {
  store::write_local_store_value(brain->store(), "conv:c_1",
                                 J(R"([{"role":"user","text":"a"},{"role":"tool","text":"r"}])"));
  post(J(R"({"type":"chat","text":"/compact"})"));
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0], R"({"type":"info","text":"Nothing to compact yet.","level":"notice"})");

  conversations(12);
  auto busy = agent::register_agent_run(
      *brain, agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "Chat"), "c_1"));
  ASSERT_TRUE(busy);
  post(J(R"({"type":"chat","text":"/compact"})"));
  ASSERT_TRUE(eventually([&] { return page("info").size() == 2; }));
  EXPECT_EQ(page("info")[1],
            R"({"type":"info","text":"Wait for the current answer to finish, then /compact.","level":"notice"})");
  agent::finish_agent_run(*brain, *busy);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(stored("c_1").size(), 12u);
}

}  // namespace
}  // namespace cvn::slash
