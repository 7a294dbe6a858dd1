#include "brain/chat/router.hpp"

#include <gtest/gtest.h>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/chat/router_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using test::eventually;

using cvn::test::J;

// Every hook of the router records its call as one line.
struct RecordingRouter : ::testing::Test, test::RouterFixture {
  explicit RecordingRouter(bool started = true) : test::RouterFixture(started) {
    hooks([this](RouterHooks& h) {
      const auto note = [this](std::string line) { brain::test::Recorder& r = rec; r.add(std::move(line)); };
      h.stop_cognitive_work = [note](brain::Brain&) { note("stop_cognitive_work"); };
      h.stop_all_graph_runs = [note](brain::Brain&) { note("stop_all_graph_runs"); };
      h.stop_orrin_chat_turn = [note](brain::Brain&) { note("stop_orrin_chat_turn"); };
      h.pause_retrieval_indexing = [note](brain::Brain&) { note("pause_retrieval_indexing"); };
      h.resolve_tool_approval = [note](brain::Brain&, const std::string& id, bool approved, bool always,
                                       std::uint32_t minutes, std::optional<bool> control, std::string_view origin) {
        note(fmt::format("approval {} {} {} {} {} {}", id, approved, always, minutes,
                         control ? (*control ? "true" : "false") : "none", origin));
      };
      h.set_ide_focus = [note](brain::Brain&, const bj::object&) { note("set_ide_focus"); };
      h.open_studio_tools = [note](brain::Brain&, const std::string& s, const std::string& p, const bj::array& specs) {
        note(fmt::format("open_studio_tools {} {} {}", s, p, specs.size()));
      };
      h.close_studio_tools = [note](brain::Brain&) { note("close_studio_tools"); };
      h.deliver_studio_result = [note](brain::Brain&, const std::string& id, bj::object r) {
        note("studio_result " + id + " " + json::dump(r));
      };
      h.stop_screen_share = [note](brain::Brain&, std::string_view reason) { note("stop_screen_share " + std::string(reason)); };
      h.serve_tool_image = [note](BrainPtr, bj::object m) -> boost::asio::awaitable<void> {
        note("serve_tool_image " + json::dump(m));
        co_return;
      };
      h.handlers["init"] = [note](BrainPtr, bj::object) -> boost::asio::awaitable<void> {
        note("init");
        co_return;
      };
    });
    connect();
  }

  // Posts the messages, then a marker, and waits until the marker is handled.
  std::vector<std::string> handle(std::vector<bj::value> messages) {
    rec.take();
    for (auto& m : messages) post(std::move(m));
    post(J(R"({"type":"init"})"));
    EXPECT_TRUE(eventually([&] {
      auto calls = rec.calls();
      return !calls.empty() && calls.back() == "init";
    }));
    auto calls = rec.take();
    calls.pop_back();
    return calls;
  }
};

TEST_F(RecordingRouter, MessageTypesReachTheirHandlers) {
  struct Case {
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"type":"stop_all"})",
       {"stop_cognitive_work", "stop_all_graph_runs", "stop_orrin_chat_turn", "pause_retrieval_indexing"}},
      {R"({"type":"stop","conv":"","active":false})",
       {"stop_cognitive_work", "stop_all_graph_runs", "stop_orrin_chat_turn", "pause_retrieval_indexing"}},
      {R"({"type":"stop","active":true})", {}},  // no active conversation: nothing stops
      {R"({"type":"stop","conv":"c_1"})", {}},
      {R"({"type":"confirm_response","id":"a1","approved":1,"always":"","minutes":5000,"control":true})",
       {"approval a1 true false 1440 true local"}},
      {R"({"type":"confirm_response","id":"a2","minutes":-3,"control":"yes"})",
       {"approval a2 false false 0 none local"}},
      {R"({"type":"confirm_response","id":"a3","minutes":2.5})", {"approval a3 false false 0 none local"}},
      {R"({"type":"confirm_response","minutes":30})", {"approval  false false 30 none local"}},
      {R"({"type":"ide_focus","file":"a.cpp"})", {"set_ide_focus"}},
      {R"({"type":"studio_tools","surface":"s","projectId":"p","specs":[{},{}]})", {"open_studio_tools s p 2"}},
      {R"({"type":"studio_tools","specs":{}})", {"close_studio_tools"}},
      {R"({"type":"studio_result","id":"r1","ok":"yes"})", {R"(studio_result r1 {"ok":true,"note":null})"}},
      {R"({"type":"studio_result","id":"r2","note":{"x":1}})", {R"(studio_result r2 {"ok":false,"note":{"x":1}})"}},
      {R"({"type":"stop_screen_share"})", {"stop_screen_share stopped on the computer"}},
      {R"({"type":"cognitive"})", {}},
      {R"({"type":"no_such_type"})", {}},
      {R"({"text":"no type"})", {}},
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handle({J(c.message)}), c.calls) << c.message;
  }
  EXPECT_TRUE(page("info").empty());
  // The tool image is served by a task of its own.
  auto served = handle({J(R"({"type":"get_tool_image","id":"i","ref":"r"})")});
  ASSERT_TRUE(eventually([&] {
    for (auto& c : rec.take()) served.push_back(c);
    return served.size() == 1;
  }));
  EXPECT_EQ(served[0], R"(serve_tool_image {"type":"get_tool_image","id":"i","ref":"r"})");
}

TEST_F(RecordingRouter, CognitiveTypesGoToTheCognitiveRuntimeFirst) {
  handle({J(R"({"type":"cognitive_state"})")});
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0], R"({"type":"info","text":"Unknown Cognitive Core request.","level":"notice"})");
  hooks([](RouterHooks& h) {
    h.handle_cognitive_request = [](BrainPtr, bj::object m) -> boost::asio::awaitable<bool> {
      co_return m.at("type") == "cognitive_wake";
    };
  });
  sink->clear();
  handle({J(R"({"type":"cognitive_wake"})"), J(R"({"type":"cognitive_nope"})")});
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
}

TEST_F(RecordingRouter, StoppingByConversationAndTheActiveConversation) {
  auto a = agent::register_agent_run(*brain, agent::set_run_conversation(
                                                 agent::new_run_request(agent::RunOrigin::panel, "A"), "c_1"));
  auto b = agent::register_agent_run(*brain, agent::set_run_conversation(
                                                 agent::new_run_request(agent::RunOrigin::panel, "B"), "c_2"));
  const auto stopping = [&] {
    std::vector<bool> out;
    for (const auto& r : agent::list_agent_runs(*brain)) out.push_back(r.as_object().at("stopping").as_bool());
    return out;
  };
  handle({J(R"({"type":"stop","conv":"c_9"})")});
  EXPECT_EQ(stopping(), (std::vector<bool>{false, false}));
  store::write_local_store_value(brain->store(), "activeConversationId", "c_2");
  handle({J(R"({"type":"stop","active":"yes"})")});
  EXPECT_EQ(stopping(), (std::vector<bool>{false, true}));
  handle({J(R"({"type":"stop","conv":"c_1","active":true})")});
  EXPECT_EQ(stopping(), (std::vector<bool>{true, true}));
}

TEST_F(RecordingRouter, ABurstIsHandledInOrderOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  hooks([&](RouterHooks& h) {
    h.handlers["slow"] = [&](BrainPtr, bj::object m) -> boost::asio::awaitable<void> {
      if (inside.fetch_add(1) != 0) overlapped = true;
      // The first message waits longest: later ones must still come after it.
      const auto n = m.at("n").as_int64();
      co_await rt::sleep(std::chrono::milliseconds(n == 0 ? 30 : n % 3));
      rec.add("n" + std::to_string(n));
      inside.fetch_sub(1);
    };
  });
  std::vector<bj::value> burst;
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    burst.push_back(bj::object{{"type", "slow"}, {"n", i}});
    want.push_back("n" + std::to_string(i));
  }
  EXPECT_EQ(handle(std::move(burst)), want);
  EXPECT_FALSE(overlapped);
}

struct NotStartedRouter : RecordingRouter {
  NotStartedRouter() : RecordingRouter(false) {}
};

TEST_F(NotStartedRouter, MessagesWaitForTheBrainsStart) {
  post(J(R"({"type":"stop_all"})"));
  post(J(R"({"type":"stop_screen_share"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rec.calls().empty());
  brain->mark_started();
  ASSERT_TRUE(eventually([&] { return rec.calls().size() == 5; }));
  EXPECT_EQ(rec.calls().back(), "stop_screen_share stopped on the computer");
}

TEST_F(RecordingRouter, ReconnectingMovesThePanelToTheNewPort) {
  connect("p2");
  rec.take();
  post(J(R"({"type":"stop_screen_share"})"), "p1");  // the old port: dropped
  post(J(R"({"type":"stop_screen_share"})"), "p2");
  post(J(R"({"type":"init"})"), "p2");
  ASSERT_TRUE(eventually([&] { return rec.calls().size() == 2; }));
  EXPECT_EQ(rec.calls(), (std::vector<std::string>{"stop_screen_share stopped on the computer", "init"}));
  // Disconnecting an old id changes nothing; the current one clears the Tamsel focus.
  set_tamsel_focus(*brain, bj::object{{"open", true}, {"company", "Acme"}});
  ports.unregister_port("p1");
  EXPECT_TRUE(read_tamsel_focus(*brain).has_value());
  ports.unregister_port("p2");
  EXPECT_FALSE(read_tamsel_focus(*brain).has_value());
}

TEST_F(RecordingRouter, TakeOverActivatesTheTabOnlyWhenTheFlagChanges) {
  hooks([this](RouterHooks& h) {
    h.activate_run_tab = [this](BrainPtr, std::string run) -> boost::asio::awaitable<void> {
      rec.add("activate " + run);
      co_return;
    };
    h.errand_id_of_run = [this](brain::Brain&, const std::string& run) -> std::optional<std::string> {
      rec.add("errand_of " + run);
      return std::nullopt;
    };
  });
  agent::RunRequest request = agent::new_run_request(agent::RunOrigin::panel, "Browse");
  request.claims.push_back(agent::RunClaim::browser_session("s1"));
  const auto run = agent::register_agent_run(*brain, std::move(request)).value();
  const auto taken = [&] { return agent::list_agent_runs(*brain)[0].as_object().at("takenOver").as_bool(); };
  const auto take = bj::value(bj::object{{"type", "take_over"}, {"id", run}});
  EXPECT_EQ(handle({take}), std::vector<std::string>{"activate " + run});
  EXPECT_TRUE(taken());
  // Already taken over: nothing changes and the tab is not activated again.
  EXPECT_EQ(handle({take}), std::vector<std::string>{});
  EXPECT_EQ(handle({J(R"({"type":"take_over"})")}), std::vector<std::string>{});
  EXPECT_EQ(handle({bj::object{{"type", "hand_back"}, {"id", run}}}), std::vector<std::string>{"errand_of " + run});
  EXPECT_FALSE(taken());
}

TEST_F(RecordingRouter, RememberPageNeedsTheSharedBrowser) {
  hooks([](RouterHooks& h) {
    h.remember_page = [](BrainPtr) -> boost::asio::awaitable<std::optional<std::string>> {
      co_return std::optional<std::string>("Saved the page to memory.");
    };
  });
  handle({J(R"({"type":"remember_page"})")});
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0], R"({"type":"info","level":"notice","text":"Saved the page to memory."})");
  agent::RunRequest request = agent::new_run_request(agent::RunOrigin::panel, "Shopping");
  request.claims.push_back(agent::RunClaim::browser_session("shared"));
  ASSERT_TRUE(agent::register_agent_run(*brain, std::move(request)).has_value());
  sink->clear();
  handle({J(R"({"type":"remember_page"})")});
  ASSERT_TRUE(eventually([&] { return page("info").size() == 1; }));
  EXPECT_EQ(page("info")[0], R"({"type":"info","text":"The browser is in use by “Shopping” right now. )"
                             R"(Wait for it to finish, or stop it first."})");
}

TEST(RouterFields, ConfirmMinutes) {
  struct Case {
    std::string message;
    std::uint32_t minutes;
  } cases[] = {{R"({"minutes":5000})", 1440}, {R"({"minutes":-3})", 0},   {R"({"minutes":2.5})", 0},
               {R"({"minutes":90})", 90},     {R"({"minutes":"90"})", 0}, {R"({})", 0},
               {R"({"minutes":1e9})", 1440}};
  for (const auto& c : cases) EXPECT_EQ(read_confirm_minutes(J(c.message).as_object()), c.minutes) << c.message;
}

}  // namespace
}  // namespace cvn::chat
