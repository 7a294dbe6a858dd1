#include "brain/chat/outgoing.hpp"

#include <gtest/gtest.h>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/router_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using test::eventually;

using cvn::test::J;

struct Outgoing : ::testing::Test, test::RouterFixture {
  Outgoing() { connect(); }
  std::string admit(std::optional<std::string> conv) {
    auto r = agent::register_agent_run(
        *brain, agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "Chat"), std::move(conv)));
    return r.value();
  }
  // Posts from inside the run (or outside any run when run is empty).
  void post_from(const std::string& run, std::string_view message) {
    auto m = J(message);
    if (run.empty()) {
      post_ui_message(*brain, std::move(m));
      return;
    }
    rt::test::run_task(runtime, agent::with_current_run(run, [](brain::Brain& b, bj::value v) -> boost::asio::awaitable<void> {
                                                          post_ui_message(b, std::move(v));
                                                          co_return;
                                                        }(*brain, std::move(m))));
  }
  std::vector<std::string> delivered(std::string_view type) {
    EXPECT_TRUE(eventually([&] { return !page(type).empty(); }));
    auto out = page(type);
    sink->clear();
    return out;
  }
};

TEST_F(Outgoing, ChatEventsTakeThePostingRunsConversation) {
  const auto a = admit("c_A");
  struct Case {
    std::string run;
    std::string message;
    std::string page;
  } cases[] = {
      {a, R"({"type":"assistant_delta","text":"x"})", R"({"type":"assistant_delta","text":"x","conv":"c_A"})"},
      {a, R"({"type":"assistant_delta","conv":null})", R"({"type":"assistant_delta","conv":"c_A"})"},
      {a, R"({"type":"assistant_delta","conv":"c_B"})", R"({"type":"assistant_delta","conv":"c_B"})"},
      {a, R"({"type":"info","text":"t"})", R"({"type":"info","text":"t"})"},  // not a chat event
      // Outside any run, the only run with a conversation lends it.
      {"", R"({"type":"tool","name":"n"})", R"({"type":"tool","name":"n","conv":"c_A"})"},
  };
  for (const auto& c : cases) {
    post_from(c.run, c.message);
    const std::string type(J(c.message).as_object().at("type").as_string());
    EXPECT_EQ(delivered(type), std::vector<std::string>{c.page}) << c.message;
  }
  admit("c_B");
  post_from("", R"({"type":"tool","name":"n"})");
  EXPECT_EQ(delivered("tool"), std::vector<std::string>{R"({"type":"tool","name":"n"})"});
}

TEST_F(Outgoing, RunningIsScopedToTheRunWithoutAConversation) {
  const auto run = admit(std::nullopt);
  post_from(run, R"({"type":"running","value":true})");
  EXPECT_EQ(delivered("running"), std::vector<std::string>{R"({"type":"running","value":true,"scope":"run"})"});
  post_from("", R"({"type":"running","value":true})");
  EXPECT_EQ(delivered("running"), std::vector<std::string>{R"({"type":"running","value":true})"});
}

TEST_F(Outgoing, OrrinConversationsNeverReachThePage) {
  const auto orrin = admit("orrin:e1");
  std::vector<std::string> answered;
  hooks([&](RouterHooks& h) {
    h.resolve_tool_approval = [&](brain::Brain&, const std::string& id, bool approved, bool, std::uint32_t,
                                  std::optional<bool>, std::string_view origin) {
      answered.push_back(id + (approved ? " approved " : " denied ") + std::string(origin));
    };
    h.approval_wait_exists = [](brain::Brain&, const std::string& id) { return id == "waited"; };
  });
  {
    auto& pending = brain->state<PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    for (auto id : {"lonely", "waited"})
      pending.entries[id] = PendingApproval{bj::object{{"type", "confirm"}, {"id", id}}, "orrin:e1", pending.now()};
  }
  sink->clear();
  post_from(orrin, R"({"type":"info","text":"hidden"})");
  post_from(orrin, R"({"type":"confirm","id":"lonely"})");
  post_from(orrin, R"({"type":"confirm","id":"waited"})");
  post_from(orrin, R"({"type":"runs","runs":[]})");  // never stamped with an Orrin conversation
  post_from("", R"({"type":"assistant","conv":"orrin:e2","text":"x"})");
  EXPECT_EQ(page(), std::vector<std::string>{R"({"type":"runs","runs":[]})"});
  EXPECT_EQ(answered, std::vector<std::string>{"lonely denied orrin"});
  // The end of an Orrin run wakes the Orrin runner.
  auto& wakes = brain->state<RunnerWakes>();
  post_from(orrin, R"({"type":"running","value":false})");
  rt::test::run_task(runtime, wakes.orrin.notified());  // a permit was left
}

TEST_F(Outgoing, TheRunningLightWakesOnChangesAndStaysOnWhileRunsWork) {
  std::atomic<int> wakes{0};
  set_running_light_wake(*brain, [&] { ++wakes; });
  post_from("", R"({"type":"running","value":true})");
  post_from("", R"({"type":"running","value":true})");
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(running_light_on(*brain));
  const auto first = admit("c_1");
  const auto second = admit("c_2");
  agent::finish_agent_run(*brain, first);  // posts running false, but c_2 still works
  EXPECT_TRUE(running_light_on(*brain));
  EXPECT_EQ(wakes.load(), 1);
  agent::finish_agent_run(*brain, second);
  EXPECT_FALSE(running_light_on(*brain));
  EXPECT_EQ(wakes.load(), 2);
}

TEST_F(Outgoing, WithoutASidePanelTheMirrorsStillSeeMessages) {
  ports.unregister_port("p1");
  std::vector<std::string> mirrored;
  hooks([&](RouterHooks& h) {
    h.mirror_to_remote_session = [&](brain::Brain&, const bj::value& m) { mirrored.push_back(json::dump(m)); };
  });
  post_from("", R"({"type":"assistant","text":"a"})");
  EXPECT_EQ(mirrored, std::vector<std::string>{R"({"type":"assistant","text":"a"})"});
  EXPECT_TRUE(sink->messages().empty());
}

TEST_F(Outgoing, TheTamselRunLogSeesItsRunsEvents) {
  auto& link = brain->state<TamselChatLink>();
  auto [tx, rx] = rt::make_queue<std::pair<std::string, bj::value>>();
  {
    std::lock_guard lock(link.run_mutex);
    link.run = TamselChatRun{"r1", "i1", "ag", 0, 0};
  }
  link.log = tx;
  hooks([](RouterHooks& h) {
    h.tamsel_log_lines = [](const bj::value& m, std::uint64_t) {
      return std::vector<bj::value>{bj::value(m.as_object().at("type"))};
    };
  });
  post_from("", R"({"type":"tool","id":"ravik-1","name":"a"})");
  post_from("", R"({"type":"tool","id":7,"name":"b"})");
  post_from("", R"({"type":"decision","conv":"tamsel:r2"})");
  post_from("", R"({"type":"decision","conv":"tamsel:r1"})");
  post_from("", R"({"type":"assistant","text":"no log"})");
  {
    std::lock_guard lock(link.run_mutex);
    EXPECT_EQ(link.run->tool_calls, 2u);
    EXPECT_EQ(link.run->adviser_tool_calls, 1u);
  }
  std::vector<std::string> lines;
  while (auto e = rx.try_pop()) lines.push_back(e->first + " " + json::dump(e->second));
  EXPECT_EQ(lines, (std::vector<std::string>{R"(r1 "tool")", R"(r1 "tool")", R"(r1 "decision")"}));
  EXPECT_EQ(page("tamsel_run").size(), 3u);
  EXPECT_EQ(page("tamsel_run")[2],
            R"({"type":"tamsel_run","runId":"r1","issueId":"i1","agentId":"ag","phase":"log","line":"decision"})");
  // Counters stop at the largest value.
  TamselChatRun full{"r", "", "", 4294967295u, 0};
  count_tamsel_tool_event(full, J(R"({"type":"tool"})"));
  EXPECT_EQ(full.tool_calls, 4294967295u);
}

}  // namespace
}  // namespace cvn::chat
