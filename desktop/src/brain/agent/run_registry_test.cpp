#include "brain/agent/run_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/time.hpp"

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

}  // namespace
}  // namespace cvn::agent
