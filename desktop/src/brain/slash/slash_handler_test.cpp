#include "brain/slash/slash_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/router_test_util.hpp"
#include "common/json.hpp"
#include "rt/cancel.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"
#include "support/temp_dir.hpp"

namespace cvn::slash {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using chat::test::eventually;

using cvn::test::J;

// The chat router with the real slash step; agent turns are recorded as
// "<text> | <conversation>".
struct SlashChat : ::testing::Test, chat::test::RouterFixture {
  cvn::test::TempDir bin;
  std::mutex mu;
  std::vector<std::string> turns;
  std::atomic<int> markers_posted{0};
  std::atomic<int> markers_handled{0};

  SlashChat() {
    hooks([this](chat::RouterHooks& h) {
      h.handle_slash_command = handle_slash_command;
      h.run_agent_turn = [this](chat::BrainPtr, chat::ChatTurn t) -> boost::asio::awaitable<void> {
        std::lock_guard lock(mu);
        turns.push_back(t.text + " | " + t.conversation.value_or("-"));
        co_return;
      };
      // Messages are handled in order: once a marker is handled, so is
      // everything posted before it.
      h.handlers["marker"] = [this](chat::BrainPtr, bj::object) -> boost::asio::awaitable<void> {
        markers_handled.fetch_add(1);
        co_return;
      };
    });
    SlashHooks h;
    h.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
    set_slash_hooks(*brain, std::move(h));
    connect();
  }

  void chat(std::string_view text) {
    post(bj::object{{"type", "chat"}, {"text", text}});
    post(J(R"({"type":"marker"})"));  // handled after the chat message
    markers_posted.fetch_add(1);
  }
  // Waits until the router and every run are done. A run leaves the registry
  // before it says so: its idle message and then the runs list follow, so the
  // run is over for the page once the last list the page got is empty.
  void settle() {
    EXPECT_TRUE(eventually([&] { return markers_handled.load() == markers_posted.load(); }));
    EXPECT_TRUE(eventually([&] {
      if (agent::any_agent_runs(*brain)) return false;
      const auto lists = page("runs");
      return lists.empty() || J(lists.back()).at("runs").as_array().empty();
    }));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    return turns;
  }
  void one_conversation() {
    store::write_local_store_value(brain->store(), "conversations",
                                   J(R"([{"id":"c_1","title":"One","createdAt":1,"updatedAt":1}])"));
    store::write_local_store_value(brain->store(), "activeConversationId", "c_1");
  }
  bj::value stored(std::string_view key) const { return store::read_local_store_value(brain->store(), key); }
  // Pages messages of these types, as JSON.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& m : page()) {
      const auto type = J(m).at("type").as_string();
      if (type == "info" || type == "running" || type == "error") out.push_back(m);
    }
    return out;
  }
  void with_assistant(std::string_view id, std::string_view program) {
    cvn::test::write_file(bin.path() / program, "#!/bin/sh\n");
    fs::permissions(bin.path() / program, fs::perms::owner_all);
    bj::object s;
    s["provider"] = "cliagent";
    s["models"] = bj::object{{"cliagent", id}};
    s["cliAgents"] = bj::object{{"enabled", true}, {"agents", bj::object{{id, bj::object{{"enabled", true}}}}}};
    store::write_local_store_value(brain->store(), "settings", s);
  }
};

constexpr const char* kIdle = R"({"type":"running","value":false,"conv":"c_1"})";

TEST_F(SlashChat, AppCommandsAndOrdinaryText) {
  one_conversation();
  // One at a time: a message that comes while a run holds the conversation
  // is refused.
  for (const char* text : {"/model gpt-5", "/ new", "/Help", "//example.com"}) {
    chat(text);
    settle();
  }
  // The idle message after /model, then the ends of the three runs.
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         R"({"type":"info","text":"Pick the model from the pill under the message box.","level":"notice"})",
                         kIdle, kIdle, kIdle, kIdle}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"/ new | c_1", "/Help | c_1", "//example.com | c_1"}));
  EXPECT_FALSE(stored("settings").is_object() && stored("settings").as_object().contains("model"));

  sink->clear();
  chat("  /new");
  settle();
  const auto list = stored("conversations").as_array();
  ASSERT_EQ(list.size(), 2u);
  const std::string fresh(list.at(0).at("id").as_string());
  EXPECT_EQ(stored("activeConversationId"), bj::value(fresh));
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         R"({"type":"info","text":"Started a new chat.","level":"notice"})",
                         R"({"type":"running","value":false,"conv":")" + fresh + R"("})"}));
  EXPECT_FALSE(page("chats").empty());
  EXPECT_FALSE(page("history").empty());
}

TEST_F(SlashChat, HelpInAnEmptyAppCreatesTheChatAndAnswersThere) {
  chat("/help");
  settle();
  const auto list = stored("conversations").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0).at("title"), "New chat");
  const std::string id(list.at(0).at("id").as_string());
  const auto messages = stored("conv:" + id).as_array();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(json::dump(messages.at(0)),
            json::dump(bj::object{{"role", "assistant"}, {"text", build_slash_help_text(std::nullopt)}, {"local", true}}));
  // The page redraws from the history; no assistant event goes out.
  ASSERT_FALSE(page("history").empty());
  EXPECT_EQ(J(page("history").back()).at("messages").as_array().size(), 1u);
  EXPECT_TRUE(page("assistant").empty());
  EXPECT_EQ(shown(), std::vector<std::string>{R"({"type":"running","value":false,"conv":")" + id + R"("})"});
  EXPECT_TRUE(recorded().empty());
}

TEST_F(SlashChat, NoIdleMessageWhileARunHoldsTheConversation) {
  one_conversation();
  auto busy = agent::register_agent_run(
      *brain, agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "Chat"), "c_1"));
  ASSERT_TRUE(busy);
  chat("/model");
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  // The command is over once the router has come to the marker behind it.
  ASSERT_TRUE(eventually([&] { return markers_handled.load() == markers_posted.load(); }));
  EXPECT_TRUE(page("running").empty());
  agent::finish_agent_run(*brain, *busy);
}

TEST_F(SlashChat, CursorAliasesCompactOnlyInACursorChat) {
  one_conversation();
  store::write_local_store_value(brain->store(), "conv:c_1", J(R"([{"role":"user","text":"only one"}])"));
  std::vector<std::string> planned;
  set_slash_hooks(*brain, [&] {
    SlashHooks h;
    h.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
    h.plan_assistant_command = [&](brain::Brain&, const bj::object&, const providers::CliAgentKind& a,
                                   std::string_view name, std::string_view rest) -> AssistantSlashPlan {
      planned.push_back(std::string(a.id) + " " + std::string(name) + " " + std::string(rest));
      return Notice{"planned"};
    };
    return h;
  }());

  chat("/summarize the prices");  // an ordinary model: a message
  settle();
  with_assistant("codex", "codex");
  chat("/summarize the prices");  // Codex: its own command
  settle();
  with_assistant("cursor", "cursor-agent");
  chat("/summarize the prices");  // Cursor: compaction
  settle();
  EXPECT_EQ(recorded(), std::vector<std::string>{"/summarize the prices | c_1"});
  EXPECT_EQ(planned, std::vector<std::string>{"codex summarize the prices"});
  EXPECT_EQ(page("info").back(), R"({"type":"info","text":"Nothing to compact yet.","level":"notice"})");
}

TEST_F(SlashChat, CodingAssistantPlansAreCarriedOut) {
  one_conversation();
  with_assistant("codex", "codex");
  auto release = std::make_shared<rt::CancelToken>();
  SlashHooks h;
  h.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
  h.plan_assistant_command = [](brain::Brain&, const bj::object&, const providers::CliAgentKind&,
                                std::string_view name, std::string_view rest) -> AssistantSlashPlan {
    if (name == "pass") return PassOn{};
    if (name == "turn") return RunAsTurn{};
    if (name == "model") return Notice{"unused"};
    if (name == "effort")
      return SettingsChange{"effort", bj::value(std::string(rest)), "Codex now thinks " + std::string(rest) + ".",
                            rest == "high" ? std::optional<std::string>("go on") : std::nullopt};
    if (name == "note") return Notice{"Just so you know."};
    if (name == "status") return LocalAnswer{LocalAnswerKind::status, "Codex is signed in."};
    if (name == "login") return SignInStatus{"Sign in to Codex first."};
    return LocalRun{LocalRunKind::diff, std::string(name)};
  };
  h.run_assistant_command = [release](std::shared_ptr<brain::Brain>, bj::object, const providers::CliAgentKind& a,
                                      LocalRun run) -> boost::asio::awaitable<std::string> {
    if (run.command == "slow") co_await release->wait();
    co_return std::string(a.label) + " ran " + run.command;
  };
  set_slash_hooks(*brain, std::move(h));

  // A run's end tells the page the conversation is idle too, with the same
  // message; the commands that start a run post no idle message of their own.
  constexpr const char* kRunEnded = kIdle;
  struct Case {
    const char* text;
    std::vector<std::string> shown;
    std::vector<std::string> turns;
  };
  const std::vector<Case> cases = {
      {"/pass it on", {kRunEnded}, {"/pass it on | c_1"}},
      {"/turn now", {kRunEnded}, {"/turn now | c_1"}},
      {"/model", {R"({"type":"info","text":"Pick the model from the pill under the message box.","level":"notice"})", kIdle}, {}},
      {"/effort low", {R"({"type":"info","text":"Codex now thinks low.","level":"notice"})", kIdle}, {}},
      {"/effort high", {R"({"type":"info","text":"Codex now thinks high.","level":"notice"})", kRunEnded},
       {"go on | c_1"}},
      {"/note", {R"({"type":"info","text":"Just so you know.","level":"notice"})", kIdle}, {}},
      {"/login", {R"({"type":"info","text":"Sign in to Codex first.","level":"notice"})", kIdle}, {}},
      {"/status", {kIdle}, {}},
      {"/diff", {R"({"type":"running","value":true,"conv":"c_1"})", kRunEnded}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sink->clear();
    {
      std::lock_guard lock(mu);
      turns.clear();
    }
    chat(c.text);
    settle();
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(recorded(), c.turns);
  }
  // The option went into the stored settings, the assistant still on.
  EXPECT_EQ(json::dump(stored("settings").at("cliAgents").at("agents").at("codex")),
            R"({"enabled":true,"effort":"high"})");
  // The local answer and the local run's output were saved as local messages.
  const auto messages = stored("conv:c_1").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(json::dump(messages.at(0)), R"({"role":"assistant","text":"Codex is signed in.","local":true})");
  EXPECT_EQ(json::dump(messages.at(1)), R"({"role":"assistant","text":"Codex ran diff","local":true})");

  // A run stopped meanwhile saves nothing and says so.
  sink->clear();
  chat("/slow");
  ASSERT_TRUE(eventually([&] { return agent::any_agent_runs(*brain); }));
  const auto runs = agent::list_agent_runs(*brain);
  EXPECT_EQ(runs.at(0).at("label"), "Codex");
  agent::stop_agent_runs(*brain, agent::RunSelector::of_conversation("c_1"));
  release->cancel();
  settle();
  EXPECT_EQ(shown(), (std::vector<std::string>{R"({"type":"running","value":true,"conv":"c_1"})",
                                               R"({"type":"info","text":"Stopped."})", kRunEnded}));
  EXPECT_EQ(stored("conv:c_1").as_array().size(), 2u);

  // A busy conversation refuses the local run with the registry's sentence.
  sink->clear();
  auto busy = agent::register_agent_run(
      *brain, agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "Chat"), "c_1"));
  ASSERT_TRUE(busy);
  chat("/diff");
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  const auto refusal = J(page("info")[0]).as_object();
  EXPECT_EQ(refusal.at("conv"), "c_1");
  EXPECT_FALSE(refusal.contains("level"));
  EXPECT_TRUE(page("running").empty());
  agent::finish_agent_run(*brain, *busy);
}

TEST_F(SlashChat, HelpNamesTheCodingAssistantsCommands) {
  one_conversation();
  with_assistant("codex", "codex");
  SlashHooks h;
  h.programs = providers::ProgramSearch{{bin.path()}, std::nullopt};
  h.list_assistant_commands = [](brain::Brain&, const bj::object&,
                                 const providers::CliAgentKind& a) -> std::optional<CliCommandCatalogue> {
    return CliCommandCatalogue{std::string(a.label), {{"diff", "Show the changes.", "app", "/diff"},
                                                      {"review", "Review.", "codex", "/review"}}};
  };
  set_slash_hooks(*brain, std::move(h));
  chat("/help");
  settle();
  const auto messages = stored("conv:c_1").as_array();
  ASSERT_EQ(messages.size(), 1u);
  CliCommandSummary summary;
  summary.assistant_name = "Codex";
  summary.answered_here = {{"diff", "Show the changes."}};
  summary.own_command_count = 1;
  EXPECT_EQ(messages.at(0).at("text").as_string(), build_slash_help_text(summary));
}

}  // namespace
}  // namespace cvn::slash
