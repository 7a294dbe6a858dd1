// The web account's turns and catalogue end to end: the device socket to a
// loopback FakeCloud, a custom model endpoint on a loopback server that
// answers the turns, and the real router and agent turn in between.
#include "brain/cloud/site_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/hook_slot.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "support/fake_cloud.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using agent::test::whole_answer;
using cvn::test::eventually;
using cvn::test::J;
using cvn::test::ScriptedReply;

constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kChat = "cccccccc-0000-4000-8000-000000000001";
constexpr std::string_view kBusy =
    "This computer is still answering your last request from the web. Send the message again when it finishes.";

bool is_text(const bj::value& v, std::string_view text) { return v.is_string() && v.get_string() == text; }

std::string request_id(int n) { return "0000000" + std::to_string(n) + "-1111-4111-8111-111111111111"; }

// What the coding-assistant layer would say, as a test's lines.
struct AssistantLines {
  std::mutex mu;
  bj::value status;
  int status_reads = 0;
  std::vector<bool> checks;
  std::vector<std::string> commands;
};

struct SiteTurns : agent::test::AgentTurnTest {
  cvn::test::FakeCloud cloud;
  std::shared_ptr<AssistantLines> lines = std::make_shared<AssistantLines>();
  std::filesystem::path tools = std::filesystem::path(data()) / "tools";

  SiteTurns() {
    settings(R"({"stream":false})");
    hooks([](chat::RouterHooks& h) { h.mirror_to_remote_session = mirror_agent_events_to_cloud; });
    CloudLinkSettings link;
    link.backoff_start = 20ms;
    link.jitter = 5ms;
    link.catalogue_interval = 30ms;
    configure_cloud_link(*brain, link);
    store::write_local_store_value(
        brain->store(), "cloudSession",
        bj::object{{"baseUrl", cloud.base()},
                   {"deviceId", std::string(kDevice)},
                   {"accessToken", "tok"},
                   {"refreshToken", "r"},
                   {"expiresAt", rt::system_clock().wall_ms() + 3'600'000}});

    DeviceLinkHooks device = initial_hooks(std::type_identity<DeviceLinkHooks>{});
    // The device request dispatcher's lines for this unit's three messages.
    device.handle_device_message = [](BrainPtr b, ServerToDevice m, DeviceConnection c) -> boost::asio::awaitable<void> {
      if (auto* turn = std::get_if<RunTurn>(&m)) {
        auto handling = handle_site_turn(b, std::move(*turn), c.sender);
        co_await std::move(handling);
      } else if (auto* configure = std::get_if<ConfigureModels>(&m)) {
        auto handling = configure_site_models(b, std::move(*configure), c.sender);
        co_await std::move(handling);
      } else if (auto* cancel = std::get_if<Cancel>(&m)) {
        cancel_site_turn(*b, cancel->id);
      }
    };
    brain::replace_hook_slot(*brain, std::move(device));

    SiteModelHooks site;
    site.read_cli_agent_status = [lines = lines](BrainPtr) -> boost::asio::awaitable<bj::value> {
      std::lock_guard lock(lines->mu);
      ++lines->status_reads;
      co_return lines->status;
    };
    site.check_cli_agents = [lines = lines](BrainPtr, bj::object, bool force) -> boost::asio::awaitable<void> {
      std::lock_guard lock(lines->mu);
      lines->checks.push_back(force);
      co_return;
    };
    site.handle_cli_slash_command = [](BrainPtr, bj::object settings, const providers::CliAgentKind& assistant,
                                       slash::SlashCommand command) -> boost::asio::awaitable<SiteCliOutcome> {
      if (command.name == "login")
        co_return SiteCliReply{std::string(assistant.label) +
                               " signs in on the computer itself: send /login in the app there, or press Sign in in "
                               "Settings → Assistants on this PC."};
      if (command.name == "model") {
        settings["cliAgents"].as_object()["agents"].as_object()["claude"].as_object()["model"] = command.rest;
        co_return SiteCliSettings{std::move(settings), "Claude Code now uses " + command.rest + ".", std::nullopt};
      }
      if (command.name == "diff") co_return SiteCliTurn{"/" + command.name};
      co_return SiteCliGoOn{};
    };
    site.run_cli_agent_slash_command = [lines = lines](BrainPtr, bj::object, const providers::CliAgentKind&,
                                                       std::string command,
                                                       rt::CancelToken stop) -> boost::asio::awaitable<std::string> {
      {
        std::lock_guard lock(lines->mu);
        lines->commands.push_back(command);
      }
      if (command == "/diff") {
        auto waiting = stop.wait();
        co_await std::move(waiting);
      }
      co_return "output of " + command;
    };
    brain::replace_hook_slot(*brain, std::move(site));
  }
  ~SiteTurns() override { stop_device_socket(*brain, "off"); }

  // The stored settings: the loopback model, the cloud and remote control on.
  void link_settings(std::string extra = "{}") {
    auto more = J(extra).as_object();
    more["stream"] = false;
    more["remoteControl"] = "on";
    more["cloud"] = bj::object{{"baseUrl", cloud.base()}};
    settings(json::dump(more));
  }
  void connect_link() {
    link_settings();
    sync_device_socket(*brain);
    ASSERT_TRUE(cloud.wait_for_frames(0, 1));
    ASSERT_TRUE(eventually([&] { return !sent("models").empty(); }));
  }

  // Frames of one type from the computer, parsed, in order.
  std::vector<bj::object> sent(std::string_view type) const {
    std::vector<bj::object> out;
    for (const auto& frame : cloud.all_frames()) {
      auto v = J(frame).as_object();
      if (is_text(v.at("type"), type)) out.push_back(std::move(v));
    }
    return out;
  }
  // The replies to one request (everything carrying its `id`).
  std::vector<std::string> replies(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& frame : cloud.all_frames()) {
      const auto v = J(frame).as_object();
      if (const auto* i = v.if_contains("id"); i && is_text(*i, id)) out.push_back(frame);
    }
    return out;
  }
  std::vector<bj::object> relay_events(const std::string& session) const {
    std::vector<bj::object> out;
    for (auto& e : sent("event"))
      if (is_text(e.at("session"), session)) out.push_back(e);
    return out;
  }

  void run_turn(const std::string& id, std::string_view model, std::string_view prompt, int history = 0,
                bool with_chat = true) {
    bj::array messages;
    for (int i = 1; i <= history; ++i)
      messages.push_back(bj::object{{"role", i % 2 ? "user" : "assistant"}, {"text", "m" + std::to_string(i)}});
    bj::object m{{"type", "run_turn"}, {"id", id}, {"model", model}, {"prompt", prompt}, {"history", messages}};
    if (with_chat) m["conversation"] = kChat;
    cloud.push(json::dump(m));
  }
  void cancel(const std::string& id) { cloud.push(json::dump(bj::object{{"type", "cancel"}, {"id", id}})); }

  bool slot_empty() {
    auto& st = cloud_link_state(*brain);
    std::lock_guard lock(st.mutex);
    return !st.site_turn;
  }
  bool idle() { return slot_empty() && !agent::any_agent_runs(*brain); }

  bj::object site_chat() {
    return store::read_local_store_value(brain->store(), "siteChats").as_object().at(kChat).as_object();
  }
  bj::array messages_of(std::string_view conv) {
    return store::read_local_store_value(brain->store(), "conv:" + std::string(conv)).as_array();
  }

  // Claude Code switched on, installed in a folder of our own and ready.
  void claude_installed() {
    std::filesystem::create_directories(tools);
    const auto program = tools / "claude";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    slash::SlashHooks s;
    s.programs = providers::ProgramSearch{{tools}, std::nullopt};
    slash::set_slash_hooks(*brain, std::move(s));
    std::lock_guard lock(lines->mu);
    lines->status = J(R"({"agents":[{"id":"claude","label":"Claude Code","state":"ready","installed":true}]})");
  }
};

TEST_F(SiteTurns, ACustomModelTurnMirrorsTheChatAndAnswersTheWeb) {
  connect_link();
  const std::string id = request_id(1);
  on_tool = [this](const providers::ToolCall&) {
    chat::post_ui_message(*brain, bj::object{{"type", "tool"}, {"name", "tiny"}, {"label", "Tiny work"}});
  };
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"tiny", "{}"}})));
  server.enqueue(ScriptedReply::json(200, whole_answer("All done.")));
  run_turn(id, "custom/m1", "  Summarise\n the   week  ", 4);
  ASSERT_TRUE(eventually([&] { return !sent("turn_done").empty() && idle(); }));

  EXPECT_EQ(replies(id), (std::vector<std::string>{
                             R"({"type":"turn_step","id":")" + id + R"(","seq":1,"step":{"tool":"tiny","detail":"Tiny work"}})",
                             R"({"type":"turn_done","id":")" + id + R"(","text":"All done.","served_by":""})"}));
  const auto events = relay_events(id);
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].at("seq"), bj::value(i + 1));
  EXPECT_EQ(events.back().at("kind"), "final_complete");
  EXPECT_EQ(events.back().at("data").at("status"), "succeeded");

  const auto conversations = store::read_conversations(brain->store());
  const auto& first = conversations.at(0).as_object();
  EXPECT_EQ(first.at("title"), "☁ Summarise the week");
  const std::string conv(first.at("id").as_string());
  EXPECT_EQ(json::dump(site_chat()), R"({"conv":")" + conv + R"(","seen":6})");
  const auto stored = messages_of(conv);
  ASSERT_GE(stored.size(), 6u);
  EXPECT_EQ(json::dump(stored[0]), R"({"role":"user","text":"m1"})");
  EXPECT_EQ(json::dump(stored[1]), R"({"role":"assistant","text":"m2","toolCalls":[]})");
  EXPECT_EQ(stored[4].at("text"), "  Summarise\n the   week  ");
  EXPECT_EQ(stored.back().at("text"), "All done.");
  // The model was asked on the web's behalf with the history before the prompt.
  const auto request = J(server.requests().at(0).body).as_object();
  EXPECT_EQ(request.at("model"), "m1");
}

TEST_F(SiteTurns, HistoryBehindSeenIsAppendedOnce) {
  connect_link();
  // History, stored messages after. The second request's history has one
  // message more than the first left seen; the third's is all seen.
  const std::pair<int, std::size_t> turns[] = {{4, 6}, {7, 9}, {9, 11}};
  std::string conv;
  for (int i = 0; i < 3; ++i) {
    server.enqueue(ScriptedReply::json(200, whole_answer("Answer " + std::to_string(i))));
    run_turn(request_id(i + 1), "custom/m1", "Go on", turns[i].first);
    ASSERT_TRUE(eventually([&] { return replies(request_id(i + 1)).size() == 1 && idle(); })) << i;
    const auto chat = site_chat();
    if (conv.empty()) conv = std::string(chat.at("conv").as_string());
    EXPECT_EQ(chat.at("conv"), bj::value(conv));
    EXPECT_EQ(chat.at("seen"), bj::value(turns[i].first + 2));
    EXPECT_EQ(messages_of(conv).size(), turns[i].second) << i;
  }
  const auto stored = messages_of(conv);
  EXPECT_EQ(json::dump(stored[6]), R"({"role":"user","text":"m7"})");
  EXPECT_EQ(stored[7].at("text"), "Go on");
  EXPECT_EQ(store::read_conversations(brain->store()).size(), 2u);  // the fixture's chat and the web's
}

TEST_F(SiteTurns, RefusalsWhileATurnRunsAndTheCancel) {
  connect_link();
  ScriptedReply slow = ScriptedReply::json(200, whole_answer("Too late."));
  slow.stall_before_head = 20s;
  server.enqueue(slow);
  const std::string first = request_id(1);
  run_turn(first, "custom/m1", "Think hard");
  ASSERT_TRUE(server.wait_for_requests(1));

  run_turn(request_id(2), "custom/unknown", "Hi");
  run_turn(request_id(3), "custom/m1", "Hi");
  ASSERT_TRUE(eventually([&] { return replies(request_id(2)).size() == 1 && replies(request_id(3)).size() == 1; }));
  EXPECT_EQ(replies(request_id(2))[0],
            R"({"type":"error","id":")" + request_id(2) +
                R"(","code":"not_offered","message":"This computer does not offer that model any more. Pick one again."})");
  EXPECT_EQ(replies(request_id(3))[0],
            R"({"type":"error","id":")" + request_id(3) + R"(","code":"busy","message":")" + std::string(kBusy) + R"("})");

  cancel(request_id(9));  // another request: nothing happens
  cancel(first);
  ASSERT_TRUE(eventually([&] { return replies(first).size() == 1 && idle(); }));
  EXPECT_EQ(replies(first)[0], R"({"type":"error","id":")" + first +
                                   R"(","code":"stopped","message":"Stopped on the computer before it answered."})");
  ASSERT_TRUE(eventually([&] { return !relay_events(first).empty() && relay_events(first).back().at("kind") == "final_complete"; }));
  EXPECT_EQ(relay_events(first).back().at("data").at("status"), "killed");

  // The slot is free again.
  server.enqueue(ScriptedReply::json(200, whole_answer("Now.")));
  run_turn(request_id(4), "custom/m1", "Again");
  ASSERT_TRUE(eventually([&] { return replies(request_id(4)).size() == 1; }));
  EXPECT_NE(replies(request_id(4))[0].find(R"("text":"Now.")"), std::string::npos);
}

TEST_F(SiteTurns, AnAssistantThatIsNotReadyIsRefused) {
  claude_installed();
  {
    std::lock_guard lock(lines->mu);
    lines->status = J(R"({"agents":[{"id":"claude","label":"Claude Code","state":"signed-out","installed":true}]})");
  }
  connect_link();
  run_turn(request_id(1), "cliagent/claude", "Hi");
  ASSERT_TRUE(eventually([&] { return replies(request_id(1)).size() == 1; }));
  EXPECT_EQ(replies(request_id(1))[0],
            R"({"type":"error","id":")" + request_id(1) +
                R"(","code":"not_ready","message":"Claude Code is not ready on this computer: Installed — sign in on the computer"})");
  EXPECT_TRUE(idle());
  EXPECT_EQ(store::read_conversations(brain->store()).size(), 1u);
}

TEST_F(SiteTurns, ACodingAssistantsSlashCommands) {
  claude_installed();
  connect_link();
  link_settings(R"({"cliAgents":{"enabled":true,"agents":{"claude":{"enabled":true}}}})");
  struct Case {
    std::string prompt;
    std::string text;
  } cases[] = {
      {"/compact", "/compact works in the app on the computer, for the chat open there."},
      {" /clear now", "/clear works in the app on the computer, for the chat open there."},
      {"/help", "/help works in the app on the computer, for the chat open there."},
      {"/login", "Claude Code signs in on the computer itself: send /login in the app there, or press Sign in in "
                 "Settings → Assistants on this PC."},
      {"/model opus", "Claude Code now uses opus."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto id = request_id(++n);
    run_turn(id, "cliagent/claude", c.prompt);
    ASSERT_TRUE(eventually([&] { return replies(id).size() == 1; })) << c.prompt;
    EXPECT_EQ(replies(id)[0], json::dump(bj::object{{"type", "turn_done"}, {"id", id}, {"text", c.text}, {"served_by", ""}}));
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(idle());
  const auto settings = brain::read_settings_document(brain->store());
  EXPECT_EQ(settings.at("cliAgents").at("agents").at("claude").at("model"), "opus");
  // The catalogue follows the stored change.
  ASSERT_TRUE(eventually([&] { return sent("models").back().at("models").at("providers").at(0).at("default_model") == "cliagent/claude/opus"; }));
}

TEST_F(SiteTurns, ACommandTurnIsStoppedFromTheWebAndFreesTheSlot) {
  claude_installed();
  connect_link();
  link_settings(R"({"cliAgents":{"enabled":true,"agents":{"claude":{"enabled":true}}}})");
  const std::string id = request_id(1);
  run_turn(id, "cliagent/claude", "/diff");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(lines->mu);
    return lines->commands.size() == 1;
  }));
  run_turn(request_id(2), "custom/m1", "Hi");
  ASSERT_TRUE(eventually([&] { return replies(request_id(2)).size() == 1; }));
  EXPECT_NE(replies(request_id(2))[0].find(R"("code":"busy")"), std::string::npos);
  EXPECT_FALSE(slot_empty());

  cancel(id);
  ASSERT_TRUE(eventually([&] { return replies(id).size() == 1 && idle(); }));
  EXPECT_EQ(replies(id)[0], R"({"type":"error","id":")" + id +
                                R"(","code":"stopped","message":"Stopped on the computer before it answered."})");
  ASSERT_FALSE(page("running").empty());
  EXPECT_NE(page("running").front().find(R"("value":true)"), std::string::npos);
}

TEST_F(SiteTurns, TheCatalogueIsSentOnceUntilItChanges) {
  connect_link();
  // Several ticks with the same catalogue.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(lines->mu);
    return lines->status_reads >= 3;
  }));
  auto models = sent("models");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(json::dump(models[0]),
            R"({"type":"models","id":null,"models":{"current":"custom/m1","providers":[{"id":"custom","name":"Your endpoint",)"
            R"("kind":"own_key","brand":"custom","state":"ready","detail":"Your own key","enabled":true,"default_model":null,)"
            R"("models":[{"id":"custom/m1","name":"M1","note":"","badge":"","legacy":false}]}]}})");
  link_settings(R"({"models":{"custom":"gpt-4o"}})");
  ASSERT_TRUE(eventually([&] { return sent("models").size() == 2; }));
  EXPECT_EQ(sent("models")[1].at("models").at("current"), "custom/gpt-4o");
}

TEST_F(SiteTurns, ConfigureModelsStoresTheChangeChecksAndAnswersWithTheCatalogue) {
  connect_link();
  const auto configure = [&](const std::string& id, std::string_view change) {
    cloud.push(R"({"type":"configure_models","id":")" + id + R"(","change":)" + std::string(change) + "}");
    EXPECT_TRUE(eventually([&] { return replies(id).size() == 1; })) << change;
    return J(replies(id).at(0)).as_object();
  };
  auto refused = configure(request_id(1), R"({"action":"enable","provider":"custom","enabled":true})");
  EXPECT_EQ(json::dump(refused), R"({"type":"error","id":")" + request_id(1) +
                                     R"(","code":"refused","message":"Only a coding assistant can be changed from the web."})");
  auto enabled = configure(request_id(2), R"({"action":"enable","provider":"cliagent/codex","enabled":true})");
  EXPECT_EQ(enabled.at("type"), "models");
  EXPECT_EQ(enabled.at("models").at("current"), "custom/m1");
  const auto settings = brain::read_settings_document(brain->store());
  EXPECT_EQ(settings.at("cliAgents").at("agents").at("codex").at("enabled"), true);
  EXPECT_EQ(settings.at("cliAgents").at("enabled"), true);
  configure(request_id(3), R"({"action":"refresh"})");
  std::lock_guard lock(lines->mu);
  EXPECT_EQ(lines->checks, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace cvn::cloud
