#include "brain/agent/run_registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/time.hpp"
#include "support/fake_logind.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;
using chat::test::eventually;

struct RegistryTest : ::testing::Test, chat::test::RouterFixture {
  RegistryTest() { connect(); }
  RunRegistry& reg() { return brain->state<RunRegistry>(); }
  Result<std::string> admit(std::string label, std::optional<std::string> conv = std::nullopt,
                            RunOrigin origin = RunOrigin::panel, std::vector<RunClaim> claims = {}) {
    auto r = set_run_conversation(new_run_request(origin, std::move(label)), std::move(conv));
    r.claims = std::move(claims);
    return register_agent_run(*brain, std::move(r));
  }
  // Runs `fn` as the body of the run, on the runtime, and waits for it.
  template <class F>
  auto inside(const std::string& run_id, F fn) {
    return rt::test::run_task(runtime, with_current_run(run_id, [](F f) -> boost::asio::awaitable<decltype(f())> {
                                           co_return f();
                                         }(std::move(fn))));
  }
};

TEST_F(RegistryTest, AdmitsEightRunsAndRefusesTheNinthWithoutPublishing) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(admit("run " + std::to_string(i))) << i;
  ASSERT_TRUE(eventually([&] { return page("runs").size() == 8; }));
  auto ninth = admit("ninth");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), "8 tasks are already running on this computer. Wait for one to finish.");
  EXPECT_EQ(list_agent_runs(*brain).size(), 8u);
  EXPECT_EQ(page("runs").size(), 8u);
  // Each run id is a version-4 UUID.
  for (const auto& s : list_agent_runs(*brain)) {
    const std::string id(s.as_object().at("id").as_string());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
  }
}

TEST_F(RegistryTest, ClaimsAndConversationsAreExclusive) {
  auto first = admit("Chat with build", "c_1", RunOrigin::panel, {RunClaim::browser_session("s1")});
  ASSERT_TRUE(first);
  EXPECT_EQ(admit("again", "c_1").error(),
            "This conversation is still working on the last request. Wait for it to finish, or press Stop.");
  EXPECT_TRUE(admit("other conversation", "c_2"));
  EXPECT_EQ(admit("browser", std::nullopt, RunOrigin::panel, {RunClaim::browser_session("s1")}).error(),
            "The browser is in use by “Chat with build” right now. Wait for it to finish, or stop it first.");
  EXPECT_TRUE(conversation_has_run(*brain, "c_1"));
  EXPECT_FALSE(conversation_has_run(*brain, "c_3"));

  // Desktop: refused to a background run even when free; a foreground run
  // takes it, a second foreground run is told who holds it.
  auto bg = admit("A long task", "c_9", RunOrigin::long_task);
  auto fg = admit("Chat", "c_8");
  auto fg2 = admit("Chat two", "c_7");
  EXPECT_EQ(inside(*bg, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }),
            "This task runs in the background, so it may not take the screen, mouse and keyboard while you use your "
            "computer. Do it without them, or ask the person to run it from the chat.");
  EXPECT_EQ(inside(*fg, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }), std::nullopt);
  EXPECT_EQ(inside(*fg, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }), std::nullopt);
  EXPECT_EQ(inside(*fg2, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }),
            "The screen, mouse and keyboard are in use by “Chat” right now. Wait for it to finish, or stop it first.");
  // Outside a run only the holder is checked.
  EXPECT_TRUE(claim_run_resource(*brain, RunClaim::desktop()).has_value());
  EXPECT_EQ(claim_run_resource(*brain, RunClaim::browser_session("s2")), std::nullopt);
  finish_agent_run(*brain, *fg);
  EXPECT_EQ(inside(*fg, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }),
            "That task has already ended.");
}

TEST_F(RegistryTest, FinishPostsTheEndOnceAndForgetsTheRun) {
  auto with_conv = admit("Chat", "c_1");
  auto without = admit("Chat");
  sink->clear();
  finish_agent_run(*brain, *with_conv);
  finish_agent_run(*brain, *with_conv);  // no longer registered: nothing
  finish_agent_run(*brain, *without);
  ASSERT_TRUE(eventually([&] { return page("runs").size() == 2; }));
  EXPECT_EQ(page("running"), (std::vector<std::string>{R"({"type":"running","value":false,"conv":"c_1"})",
                                                        R"({"type":"running","value":false,"scope":"run"})"}));
  EXPECT_FALSE(any_agent_runs(*brain));
}

TEST_F(RegistryTest, StopMarksRunsStoppingUntilTheyEnd) {
  auto a = admit("A", "c_1");
  auto b = admit("B", "c_2");
  std::vector<std::string> resolved;
  AgentHooks hooks;
  hooks.resolve_stopped_confirmations = [&](brain::Brain&, const RunSelector&, const std::vector<std::string>& ids) {
    resolved = ids;
  };
  set_agent_hooks(*brain, std::move(hooks));
  auto signal = inside(*a, [&] { return current_run_stop_signal(*brain); });
  stop_agent_runs(*brain, RunSelector::of_conversation("c_1"));
  ASSERT_TRUE(signal);
  EXPECT_TRUE(signal->is_cancelled());
  EXPECT_EQ(resolved, std::vector<std::string>{*a});
  EXPECT_TRUE(inside(*a, [&] { return current_run_stop_requested(*brain); }));
  EXPECT_FALSE(inside(*b, [&] { return current_run_stop_requested(*brain); }));
  EXPECT_FALSE(current_run_stop_requested(*brain));  // outside a run
  const auto runs = list_agent_runs(*brain);
  ASSERT_EQ(runs.size(), 2u);  // still registered
  EXPECT_EQ(runs[0].as_object().at("stopping"), true);
  EXPECT_EQ(runs[1].as_object().at("stopping"), false);
}

TEST_F(RegistryTest, SummariesShowWhatARunHolds) {
  auto t0 = std::chrono::steady_clock::now();
  auto clock = t0;
  reg().now = [&] { return clock; };
  auto desk = admit("Desk");
  clock += std::chrono::milliseconds(1);
  auto browse = admit("A long task", "c_5", RunOrigin::long_task, {RunClaim::browser_session("b1")});
  ASSERT_EQ(inside(*desk, [&] { return claim_run_resource(*brain, RunClaim::desktop()); }), std::nullopt);
  inside(*browse, [&] {
    set_run_agent_id(*brain, "research");
    return 0;
  });
  clock = t0 + std::chrono::milliseconds(1900);
  const auto runs = list_agent_runs(*brain);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(json::dump(runs[0]), R"({"id":")" + *desk +
                                     R"(","origin":"panel","label":"Desk","conv":null,"agent":null,"stopping":false,)"
                                     R"("holds":["desktop-visible-input"],"seconds":1,"takenOver":false,"browser":false})");
  EXPECT_EQ(json::dump(runs[1]), R"({"id":")" + *browse +
                                     R"(","origin":"long_task","label":"A long task","conv":"c_5","agent":"research",)"
                                     R"("stopping":false,"holds":["conversation:c_5","browser-session:b1"],"seconds":1,)"
                                     R"("takenOver":false,"browser":true})");
  // Taking over needs a browser session; only a change counts.
  EXPECT_FALSE(set_run_taken_over(*brain, *desk, true));
  EXPECT_TRUE(set_run_taken_over(*brain, *browse, true));
  EXPECT_FALSE(set_run_taken_over(*brain, *browse, true));
  EXPECT_TRUE(set_run_taken_over(*brain, *browse, false));
  EXPECT_FALSE(set_run_taken_over(*brain, "no-such-run", false));
}

TEST_F(RegistryTest, ARunTaskEndsItsRunHoweverTheBodyEnds) {
  auto ok = admit("ok", "c_1");
  auto failing = admit("failing", "c_2");
  spawn_run_task(brain, *ok, [this]() -> boost::asio::awaitable<void> {
    chat::post_ui_message(*brain, bj::object{{"type", "assistant_delta"}, {"text", "hi"}});
    co_return;
  });
  spawn_run_task(brain, *failing, []() -> boost::asio::awaitable<void> {
    co_await rt::sleep(std::chrono::milliseconds(5));
    throw std::runtime_error("body failed");
  });
  ASSERT_TRUE(eventually([&] { return !any_agent_runs(*brain); }));
  EXPECT_EQ(page("assistant_delta"), std::vector<std::string>{R"({"type":"assistant_delta","text":"hi","conv":"c_1"})"});
  ASSERT_TRUE(eventually([&] { return page("running").size() == 2; }));
}

TEST_F(RegistryTest, ALongTaskRefusedByAFullRegistryOnlyTellsThePage) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(admit("run " + std::to_string(i)));
  bool ran = false;
  hooks([&](chat::RouterHooks& h) {
    h.run_long_task_rounds = [&](chat::BrainPtr, std::string, bj::value) -> boost::asio::awaitable<void> {
      ran = true;
      co_return;
    };
  });
  sink->clear();
  rt::test::run_task(runtime, start_long_task_run(brain, "c_7", bj::value(nullptr)));
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0],
            R"({"type":"info","text":"8 tasks are already running on this computer. Wait for one to finish.","conv":"c_7"})");
  EXPECT_FALSE(ran);
  EXPECT_EQ(list_agent_runs(*brain).size(), 8u);
  EXPECT_TRUE(page("runs").empty());
}

TEST_F(RegistryTest, ALongTaskRunsItsRoundsAsARunOfItsConversation) {
  std::optional<std::string> seen_conv;
  hooks([&](chat::RouterHooks& h) {
    h.run_long_task_rounds = [&](chat::BrainPtr b, std::string, bj::value) -> boost::asio::awaitable<void> {
      seen_conv = current_run_conversation_id(*b);
      co_return;
    };
  });
  rt::test::run_task(runtime, start_long_task_run(brain, "c_4", bj::value(nullptr)));
  EXPECT_EQ(seen_conv, "c_4");
  EXPECT_FALSE(any_agent_runs(*brain));
}

// What the current-run accessors give inside a run, outside any run and
// inside a run that has ended.
struct CurrentRunValues {
  bool stop_requested;
  bool has_stop_signal;
  std::optional<std::string> conversation;
  std::optional<std::string> agent;
  std::uint32_t tool_calls;
  double spend;
  friend bool operator==(const CurrentRunValues&, const CurrentRunValues&) = default;
};

TEST_F(RegistryTest, CurrentRunValuesAreNeutralOutsideARunAndAfterItsEnd) {
  auto id = admit("Chat", "c_1");
  auto read = [&] {
    return CurrentRunValues{current_run_stop_requested(*brain), current_run_stop_signal(*brain).has_value(),
                            current_run_conversation_id(*brain), current_run_agent_id(*brain),
                            current_run_tool_calls(*brain), current_run_spend(*brain)};
  };
  auto work = [&] {
    set_run_agent_id(*brain, "writer");
    count_run_tool_call(*brain);
    count_run_tool_call(*brain);
    set_run_budget(*brain, 2);
    add_run_spend(*brain, 0.5);
    add_run_spend(*brain, -3);  // adds nothing
    return add_run_spend(*brain, 0.25);
  };
  const CurrentRunValues neutral{false, false, std::nullopt, std::nullopt, 0, 0};
  const struct {
    const char* where;
    std::function<CurrentRunValues()> values;
    double added;
    CurrentRunValues expected;
  } cases[] = {
      {"outside", [&] { return work(), read(); }, 0, neutral},
      {"inside", [&] { return inside(*id, [&] { return work(), read(); }); }, 0.75,
       {false, true, "c_1", "writer", 2, 0.75}},
      {"ended", [&] { return finish_agent_run(*brain, *id), inside(*id, [&] { return work(), read(); }); }, 0,
       neutral},
  };
  for (const auto& c : cases) EXPECT_EQ(c.values(), c.expected) << c.where;
  // Setting the budget starts the spend again; the new total is returned.
  auto again = admit("Chat");
  EXPECT_EQ(inside(*again, [&] {
              add_run_spend(*brain, 1);
              set_run_budget(*brain, 3);
              return std::pair{current_run_spend(*brain), add_run_spend(*brain, 0.5)};
            }),
            (std::pair{0.0, 0.5}));
}

TEST_F(RegistryTest, BindingMovesTheRunUnlessAnotherRunAnswersThere) {
  auto a = admit("A", "c_1");
  auto b = admit("B");
  sink->clear();
  EXPECT_EQ(inside(*b, [&] { return bind_current_run_conversation(*brain, "c_1"); }),
            "This conversation is still working on the last request. Wait for it to finish, or press Stop.");
  EXPECT_TRUE(page("runs").empty());
  EXPECT_EQ(inside(*b, [&] { return bind_current_run_conversation(*brain, "c_2"); }), std::nullopt);
  EXPECT_TRUE(conversation_has_run(*brain, "c_2"));
  ASSERT_TRUE(eventually([&] { return page("runs").size() == 1; }));
  // A run may move to a conversation it already has; outside a run nothing happens.
  EXPECT_EQ(inside(*a, [&] { return bind_current_run_conversation(*brain, "c_1"); }), std::nullopt);
  EXPECT_EQ(bind_current_run_conversation(*brain, "c_3"), std::nullopt);
  EXPECT_FALSE(conversation_has_run(*brain, "c_3"));
  finish_agent_run(*brain, *b);
  EXPECT_EQ(inside(*b, [&] { return bind_current_run_conversation(*brain, "c_4"); }), "That task has already ended.");
}

TEST_F(RegistryTest, BrowserClaimsAreRewrittenToTheSessionTheRunMustUse) {
  std::vector<std::string> calls;
  std::set<std::string> sessions{};
  AgentHooks hooks;
  hooks.set_chrome_session_alias = [&](brain::Brain&, const std::string& run, const std::string& key) {
    calls.push_back("alias " + key);
    (void)run;
  };
  hooks.has_chrome_session = [&](brain::Brain&, const std::string& key) { return sessions.contains(key); };
  hooks.agent_browser_port = [&](brain::Brain&, RunOrigin origin) -> std::optional<std::uint16_t> {
    if (origin == RunOrigin::workflow) return std::nullopt;
    return 9333;
  };
  hooks.set_chrome_session_port = [&](brain::Brain&, const std::string& key, std::uint16_t port) {
    calls.push_back("port " + std::to_string(port));
    sessions.insert(key);
  };
  set_agent_hooks(*brain, std::move(hooks));
  const auto person = RunClaim::browser_session("shared");
  auto holds = [&](const std::string& id) {
    for (const auto& s : list_agent_runs(*brain))
      if (s.as_object().at("id").as_string() == id) return json::dump(s.as_object().at("holds"));
    return std::string();
  };

  auto errand = admit("Chat", "orrin:t:e1", RunOrigin::orrin);
  auto chat = admit("Chat", "orrin:main", RunOrigin::orrin);
  auto bare = admit("Chat", std::nullopt, RunOrigin::orrin);
  auto task = admit("A long task", std::nullopt, RunOrigin::long_task);
  auto flow = admit("A workflow", std::nullopt, RunOrigin::workflow);
  auto panel = admit("Chat with Ada");
  for (const auto& id : {errand, chat, bare, task, flow})
    ASSERT_EQ(inside(*id, [&] { return claim_run_resource(*brain, person); }), std::nullopt);
  EXPECT_EQ(holds(*errand), R"(["conversation:orrin:t:e1","browser-session:orrin:e1"])");
  EXPECT_EQ(holds(*chat), R"(["conversation:orrin:main","browser-session:orrin:main"])");
  EXPECT_EQ(holds(*bare), R"(["browser-session:orrin:"])");
  EXPECT_EQ(holds(*task), R"(["browser-session:)" + *task + R"("])");
  EXPECT_EQ(holds(*flow), R"(["browser-session:shared"])");  // no port: the person's session
  EXPECT_EQ(calls, (std::vector<std::string>{"alias orrin:e1", "alias orrin:main", "alias orrin:", "port 9333"}));
  EXPECT_TRUE(inside(*flow, [&] { return run_uses_browser(*brain); }));
  EXPECT_FALSE(inside(*panel, [&] { return run_uses_browser(*brain); }));
  EXPECT_FALSE(run_uses_browser(*brain));
  // A foreground run shares the person's session and so waits for its holder.
  EXPECT_EQ(inside(*panel, [&] { return claim_run_resource(*brain, person); }),
            "The browser is in use by “A workflow” right now. Wait for it to finish, or stop it first.");
  EXPECT_EQ(holds(*panel), "[]");
  // A run that already has a session of its own keeps using it.
  sessions.insert(*panel);
  EXPECT_EQ(inside(*panel, [&] { return claim_run_resource(*brain, person); }), std::nullopt);
  EXPECT_EQ(holds(*panel), R"(["browser-session:)" + *panel + R"("])");
}

TEST_F(RegistryTest, FinishRunsItsStepsInOrderAndNothingPostsForAnUnknownRun) {
  std::vector<std::string> steps;
  auto id = admit("Chat", "c_1");
  AgentHooks hooks;
  hooks.release_desktop_control = [&](brain::Brain&, const std::optional<std::string>& task, bool paused) {
    steps.push_back("release " + task.value_or("-") + (paused ? " paused" : ""));
    return false;
  };
  hooks.forget_run_in_desktop_broker = [&](brain::Brain&, const std::string&) { steps.push_back("forget"); };
  hooks.sync_desktop_control_window = [&](brain::Brain&) { steps.push_back("sync"); };
  hooks.has_chrome_session = [&](brain::Brain&, const std::string&) { return true; };
  hooks.dispose_run_browser_context = [&](brain::Brain& b, const std::string& run) {
    steps.push_back(std::string("dispose ") + (conversation_has_run(b, "c_1") ? "while registered" : "after removal") +
                    (run == *id ? "" : " of another run"));
  };
  set_agent_hooks(*brain, std::move(hooks));
  sink->clear();
  finish_agent_run(*brain, "not-a-run");
  EXPECT_EQ(steps, (std::vector<std::string>{"release not-a-run", "forget", "sync"}));
  EXPECT_TRUE(sink->messages().empty());
  steps.clear();
  inside(*id, [&] { return end_current_run(*brain), 0; });
  end_current_run(*brain);  // outside a run: nothing
  EXPECT_EQ(steps, (std::vector<std::string>{"release " + *id, "forget", "sync", "dispose after removal"}));
  EXPECT_EQ(page("running"), std::vector<std::string>{R"({"type":"running","value":false,"conv":"c_1"})"});
}

TEST_F(RegistryTest, OtherOriginsOldestRunAndDeferralNotes) {
  auto t0 = std::chrono::steady_clock::now();
  auto clock = t0;
  reg().now = [&] { return clock; };
  EXPECT_EQ(oldest_run_of_other_origin(*brain, RunOrigin::tamsel), std::nullopt);
  ASSERT_TRUE(admit("A Tamsel employee", std::nullopt, RunOrigin::tamsel));
  clock += std::chrono::milliseconds(5);
  ASSERT_TRUE(admit("A workflow", std::nullopt, RunOrigin::workflow));
  clock += std::chrono::milliseconds(5);
  ASSERT_TRUE(admit("Chat"));
  using Oldest = std::optional<std::pair<RunOrigin, std::string>>;
  EXPECT_EQ(oldest_run_of_other_origin(*brain, RunOrigin::tamsel), (Oldest{{RunOrigin::workflow, "A workflow"}}));
  EXPECT_EQ(oldest_run_of_other_origin(*brain, RunOrigin::panel), (Oldest{{RunOrigin::tamsel, "A Tamsel employee"}}));

  note_origin_deferred(*brain, RunOrigin::cognitive);
  EXPECT_TRUE(other_origin_deferred_recently(*brain, RunOrigin::tamsel));
  EXPECT_FALSE(other_origin_deferred_recently(*brain, RunOrigin::cognitive));  // its own note does not count
  clock += std::chrono::milliseconds(14'999);
  EXPECT_TRUE(other_origin_deferred_recently(*brain, RunOrigin::tamsel));
  clock += std::chrono::milliseconds(1);
  EXPECT_FALSE(other_origin_deferred_recently(*brain, RunOrigin::tamsel));
  // A new note replaces the origin's old one.
  note_origin_deferred(*brain, RunOrigin::cognitive);
  EXPECT_TRUE(other_origin_deferred_recently(*brain, RunOrigin::tamsel));
  EXPECT_EQ(reg().deferrals.size(), 1u);
}

TEST_F(RegistryTest, KeepAwakeHoldsOneInhibitorWhileAnyRunIsRegistered) {
  std::string why;
  auto logind = test::FakeLogind::start(&why);
  if (!logind) GTEST_SKIP() << why;
  reg().keep_awake = std::make_shared<os::KeepAwake>(os::KeepAwakeSettings{logind->address()});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(*admit("run " + std::to_string(i)));
  ASSERT_TRUE(logind->wait_inhibits(1));
  EXPECT_EQ(logind->last_arguments(),
            (std::vector<std::string>{"sleep:idle", "Corvane", "Corvane is running a task", "block"}));
  finish_agent_run(*brain, ids[0]);
  finish_agent_run(*brain, ids[1]);
  EXPECT_FALSE(logind->released());
  finish_agent_run(*brain, ids[2]);
  EXPECT_TRUE(logind->wait_released());
  EXPECT_EQ(logind->inhibit_calls(), 1);
  // The next admission into an empty registry takes it again.
  auto next = admit("again");
  ASSERT_TRUE(logind->wait_inhibits(2));
  finish_agent_run(*brain, *next);
  EXPECT_TRUE(logind->wait_released());
}

TEST_F(RegistryTest, WithoutABusRunsAreStillAdmittedAndTheFailureIsOneLine) {
  auto holder = std::make_shared<os::KeepAwake>(os::KeepAwakeSettings{"unix:path=/nonexistent/corvane-test-bus"});
  reg().keep_awake = holder;
  testing::internal::CaptureStderr();
  auto a = admit("A");
  auto b = admit("B");
  const bool settled = eventually([&] { return holder->settles() >= 1; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settled);
  EXPECT_TRUE(a && b);
  EXPECT_EQ(list_agent_runs(*brain).size(), 2u);
  const std::string line = "[awake] could not make a power request: ";
  const auto first = err.find(line);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace cvn::agent
