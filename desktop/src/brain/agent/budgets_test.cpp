#include "brain/agent/budgets.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "brain/settings/agent_registry.hpp"
#include "common/json.hpp"
#include "rt/rt_test_util.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

struct Budgets : ::testing::Test, brain::test::BrainFixture {
  template <class F>
  auto inside(const std::string& run_id, F fn) {
    return rt::test::run_task(runtime, with_current_run(run_id, [](F f) -> boost::asio::awaitable<decltype(f())> {
                                           co_return f();
                                         }(std::move(fn))));
  }
  brain::AgentDefinition agent(std::optional<double> budget) {
    brain::AgentDefinition def;
    def.key = "writer";
    def.budget_euro = budget;
    return def;
  }
};

TEST_F(Budgets, TaskBudgetOfASubAgent) {
  const auto none = J("{}");
  const auto five = J(R"({"taskBudgetEuro":"5"})");
  const auto capped = agent(1.5), uncapped = agent(std::nullopt), odd = agent(-1);
  const struct {
    const char* what;
    const bj::value& settings;
    const brain::AgentDefinition* profile;
    std::optional<double> expected;
  } outside[] = {
      {"nothing set", none, nullptr, std::nullopt},
      {"agent without a budget", none, &uncapped, std::nullopt},
      {"the agent's cap alone", none, &capped, 1.5},
      {"the setting", five, nullptr, 5},
      {"the setting capped", five, &capped, 1.5},
      {"a negative cap does not count", five, &odd, 5},
      {"a zero setting", J(R"({"taskBudgetEuro":0})"), nullptr, std::nullopt},
      {"an unreadable setting", J(R"({"taskBudgetEuro":"lots"})"), nullptr, std::nullopt},
  };
  for (const auto& c : outside) EXPECT_EQ(effective_task_budget(*brain, c.profile, c.settings), c.expected) << c.what;

  // Inside a run with a budget: what the run has left, possibly nothing.
  auto id = register_agent_run(*brain, new_run_request(RunOrigin::panel, "Chat")).value();
  EXPECT_EQ(inside(id, [&] {
              set_run_budget(*brain, 2);
              add_run_spend(*brain, 2.5);
              return effective_task_budget(*brain, nullptr, five);
            }),
            0.0);
  EXPECT_EQ(inside(id, [&] {
              set_run_budget(*brain, 2);
              add_run_spend(*brain, 0.5);
              return std::pair{effective_task_budget(*brain, nullptr, none), effective_task_budget(*brain, &capped, none)};
            }),
            (std::pair<std::optional<double>, std::optional<double>>{1.5, 1.5}));
  // A run without a budget of its own falls back to the setting.
  EXPECT_EQ(inside(id, [&] {
              set_run_budget(*brain, 0);
              return effective_task_budget(*brain, nullptr, five);
            }),
            5.0);
}

TEST_F(Budgets, DailySpendCountsOnlyToday) {
  store::write_local_store_value(*store, "agentSpend",
                                 J(R"({"writer":{"day":"2026-03-01","euro":4},"other":{"day":"2026-03-02","euro":1}})"));
  EXPECT_EQ(agent_spend_today(*store, "writer", "2026-03-02"), 0);
  EXPECT_EQ(agent_spend_today(*store, "other", "2026-03-02"), 1);
  EXPECT_EQ(add_agent_spend(*store, "writer", 0.5, "2026-03-02"), 0.5);
  EXPECT_EQ(add_agent_spend(*store, "writer", -3, "2026-03-02"), 0.5);
  EXPECT_EQ(add_agent_spend(*store, "other", -3, "2026-03-03"), 0);
  EXPECT_EQ(json::dump(store::read_local_store_value(*store, "agentSpend")),
            R"({"writer":{"day":"2026-03-02","euro":0.5},"other":{"day":"2026-03-03","euro":0.0}})");
  // A malformed key is replaced by the agent being written.
  store::write_local_store_value(*store, "agentSpend", J("[1]"));
  EXPECT_EQ(add_agent_spend(*store, "writer", 1, "2026-03-03"), 1);
  EXPECT_EQ(agent_spend_today(*store, "writer", "2026-03-03"), 1);
}

TEST_F(Budgets, ConcurrentSpendsAreAllCounted) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) add_agent_spend(*store, "writer", 0.25, "2026-03-02");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(agent_spend_today(*store, "writer", "2026-03-02"), kThreads * kEach * 0.25);
}

}  // namespace
}  // namespace cvn::agent
