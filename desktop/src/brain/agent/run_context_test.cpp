#include "brain/agent/run_context.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/settings/agent_registry.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "rt/rt_test_util.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

bj::object O(std::string_view text) { return json::parse(text).value().as_object(); }

struct RunContext : ::testing::Test, brain::test::BrainFixture {
  template <class F>
  auto inside(const std::string& run_id, F fn) {
    return rt::test::run_task(runtime, with_current_run(run_id, [](F f) -> boost::asio::awaitable<decltype(f())> {
                                           co_return f();
                                         }(std::move(fn))));
  }
  std::string admit(RunOrigin origin, std::string conversation) {
    return register_agent_run(*brain, set_run_conversation(new_run_request(origin, "Chat"), conversation)).value();
  }
};

TEST_F(RunContext, OrrinRecordAndTokenCap) {
  EXPECT_TRUE(read_orrin_run_context(O(R"({"_orrinRun":{"turnId":"u1","sessionId":"t:e1","tokenCap":9}})")));
  for (const char* call : {R"({"_orrinRun":{"turnId":"u1","sessionId":""}})", R"({"_orrinRun":"u1"})",
                           R"({"_orrinRun":{"turnId":"u1","sessionId":"t:e1","tokenCap":-1}})", R"({})"})
    EXPECT_FALSE(read_orrin_run_context(O(call))) << call;

  const auto capped = O(R"({"_orrinRun":{"turnId":"u1","sessionId":"t:e1","tokenCap":1000}})");
  const auto call = [](CostStatus status, std::uint64_t in, std::uint64_t out) {
    ModelCallCost c;
    c.cost_status = status;
    c.input_tokens = in;
    c.output_tokens = out;
    if (status == CostStatus::actual || status == CostStatus::estimated) c.cost = 0.1;
    return c;
  };
  const std::vector<ModelCallCost> at_cap{call(CostStatus::unknown, 500, 100), call(CostStatus::not_applicable, 400, 0),
                                          call(CostStatus::actual, 5000, 5000)};
  const std::vector<ModelCallCost> below{call(CostStatus::unknown, 500, 99), call(CostStatus::estimated, 9000, 0)};
  EXPECT_EQ(orrin_token_cap_text(capped, at_cap), "Paused for the person's spending check-in.");
  EXPECT_EQ(orrin_token_cap_text(capped, below), std::nullopt);
  EXPECT_EQ(orrin_token_cap_text(O(R"({"_orrinRun":{"turnId":"u1","sessionId":"s"}})"), at_cap), std::nullopt);
}

TEST_F(RunContext, OrrinStateIsReachedOnlyForTheRunsOwnErrand) {
  std::vector<std::string> asked;
  AgentHooks hooks;
  hooks.orrin_turn_waits_for_person = [&](brain::Brain&, const std::string& turn) {
    asked.push_back("waits " + turn);
    return true;
  };
  hooks.take_errand_message = [&](brain::Brain&, const std::string& errand, const std::string& turn,
                                  std::uint64_t now) -> std::optional<std::string> {
    asked.push_back("take " + errand + " " + turn + " " + std::to_string(now));
    return "hello";
  };
  hooks.take_new_errand_usage_rows = [&](brain::Brain&, const std::string& turn, std::span<const ModelCallCost> costs,
                                         std::uint64_t) {
    asked.push_back("rows " + turn + " " + std::to_string(costs.size()));
    return std::vector<UsageRow>(1);
  };
  set_agent_hooks(*brain, std::move(hooks));
  const auto errand = admit(RunOrigin::orrin, "orrin:t:e1");
  const auto chat = admit(RunOrigin::orrin, "orrin:main");
  const auto own = O(R"({"_orrinRun":{"turnId":"u1","sessionId":"t:e1"}})");
  const auto other = O(R"({"_orrinRun":{"turnId":"u1","sessionId":"t:e2"}})");
  const auto main = O(R"({"_orrinRun":{"turnId":"u2","sessionId":"main"}})");
  const std::vector<ModelCallCost> costs(2);

  EXPECT_TRUE(inside(errand, [&] { return orrin_turn_waits_for_person(*brain, own); }));
  EXPECT_EQ(inside(errand, [&] { return take_errand_message(*brain, own, 77); }), "hello");
  EXPECT_EQ(inside(errand, [&] { return take_new_errand_usage_rows(*brain, own, costs, 77).size(); }), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"waits u1", "take e1 u1 77", "rows u1 2"}));
  asked.clear();
  // Another errand's record, a chat session, no run at all: Orrin's state is not touched.
  EXPECT_FALSE(inside(errand, [&] { return orrin_turn_waits_for_person(*brain, other); }));
  EXPECT_EQ(inside(errand, [&] { return take_errand_message(*brain, other, 1); }), std::nullopt);
  EXPECT_EQ(inside(chat, [&] { return take_errand_message(*brain, main, 1); }), std::nullopt);
  EXPECT_FALSE(orrin_turn_waits_for_person(*brain, own));
  EXPECT_TRUE(take_new_errand_usage_rows(*brain, own, costs, 1).empty());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(inside(chat, [&] { return orrin_turn_waits_for_person(*brain, main); }));
}

TEST_F(RunContext, AdviserModesAndContext) {
  const auto settings = [](std::string_view decisions) {
    return json::parse(R"({"permissionMode":"ask","osAutomation":true,"ravikDecisions":)" + std::string(decisions) +
                       "}")
        .value();
  };
  const struct {
    const char* decisions;
    RavikMode tools, computer;
  } cases[] = {
      {R"({"tools":"assisted"})", RavikMode::assisted, RavikMode::assisted},
      {R"({"tools":"assisted","computer":"off"})", RavikMode::assisted, RavikMode::off},
      {R"({"tools":"Shadow","computer":"shadow"})", RavikMode::off, RavikMode::shadow},
      {R"({"tools":2})", RavikMode::off, RavikMode::off},
      {R"("assisted")", RavikMode::off, RavikMode::off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ravik_decision_setting(settings(c.decisions), RavikKind::tools), c.tools) << c.decisions;
    EXPECT_EQ(read_ravik_decision_setting(settings(c.decisions), RavikKind::computer), c.computer) << c.decisions;
  }
  EXPECT_EQ(build_ravik_turn_context(settings(R"({"computer":"assisted"})"), "c1", "turn-1", nullptr), nullptr);
  EXPECT_EQ(build_ravik_turn_context(json::parse("{}").value(), "c1", "turn-1", nullptr), nullptr);
  brain::AgentDefinition writer;
  writer.key = "writer";
  writer.cloud_id = "emp-7";
  auto context = build_ravik_turn_context(settings(R"({"logs":"shadow"})"), "c1", "sub-1", &writer);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->policy_key, "ask||writer");
  EXPECT_EQ(context->agent_identity, "emp-7");
  EXPECT_EQ(context->logs, RavikMode::shadow);
  EXPECT_EQ(context->tools, RavikMode::off);
  context->add_decision(bj::value("d1"));
  EXPECT_EQ(context->decisions().size(), 1u);
}

TEST_F(RunContext, LabelsSpacesAndProviders) {
  EXPECT_EQ(run_origin_label(RunOrigin::panel, "  "), "Chat");
  EXPECT_EQ(run_origin_label(RunOrigin::orrin, "Ada"), "Chat with Ada");
  EXPECT_EQ(run_origin_label(RunOrigin::remote, "Ada"), "A request from your web account");
  EXPECT_EQ(run_origin_label(RunOrigin::external, ""), "Another app");

  EXPECT_EQ(memory_space_for_agent(*brain, "writer", true), (MemorySpace{"external:invalid-employee", {}}));
  EXPECT_EQ(memory_space_for_agent(*brain, std::nullopt, false), (MemorySpace{"external:unassigned", {}}));
  AgentHooks hooks;
  hooks.lookup_memory_space = [](brain::Brain&, const std::string& key) -> std::optional<MemorySpace> {
    if (key == "writer") return MemorySpace{"employee:writer", {"shared"}};
    return std::nullopt;
  };
  hooks.personal_memory_space = [](brain::Brain&) -> std::optional<MemorySpace> { return MemorySpace{"me", {}}; };
  set_agent_hooks(*brain, std::move(hooks));
  EXPECT_EQ(memory_space_for_agent(*brain, "writer", false), (MemorySpace{"employee:writer", {"shared"}}));
  EXPECT_EQ(memory_space_for_agent(*brain, "ghost", true), (MemorySpace{"external:invalid-employee", {}}));
  EXPECT_EQ(memory_space_for_agent(*brain, std::nullopt, true), (MemorySpace{"me", {}}));
  EXPECT_EQ(memory_space_for_agent(*brain, std::nullopt, false), (MemorySpace{"external:unassigned", {}}));

  EXPECT_FALSE(is_hosted_provider("local"));
  EXPECT_FALSE(is_hosted_provider("cliagent"));
  EXPECT_TRUE(is_hosted_provider("custom"));
}

TEST_F(RunContext, TamselNote) {
  EXPECT_EQ(tamsel_context_note(*brain, {}), std::nullopt);
  chat::set_tamsel_focus(*brain, O(R"({"open":true,"company":"Acme","paused":true,"task":"T-4","title":"Ship it",)"
                                   R"("assignee":"Ada"})"));
  EXPECT_EQ(tamsel_context_note(*brain, {}),
            "Tamsel is open beside this chat, on the company \"Acme\" (paused). The person is looking at the task T-4 "
            "\"Ship it\" (Ada).\n\nTamsel routing rules:\n- Requests about tasks, the team, employees, reviews, "
            "approvals, budgets or what needs the person mean THIS company in Tamsel. \"This task\", \"it\" or "
            "\"here\" means T-4.\n- Use the tamsel_* tools: tamsel_read_task to read a task, tamsel_overview for the "
            "whole company, tamsel_new_task, tamsel_update_task, tamsel_comment_task and tamsel_start_task to act. "
            "Say what you changed.\n- Tamsel is this app's module, not a folder, a website or a window: do not look "
            "for it on disk, in a browser or by driving the screen.");
  EXPECT_EQ(tamsel_context_note(*brain, O(R"({"_tamselRun":{"runId":"r1"}})")), std::nullopt);
  chat::set_tamsel_focus(*brain, O(R"({"open":true})"));
  const auto plain = tamsel_context_note(*brain, {});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->starts_with("Tamsel is open beside this chat, on the person's company. No task is open; the "
                                 "person is looking at the company.\n\nTamsel routing rules:\n- Requests about tasks, "
                                 "the team, employees, reviews, approvals, budgets or what needs the person mean THIS "
                                 "company in Tamsel.\n- Use"))
      << *plain;
  chat::set_tamsel_focus(*brain, O(R"({"open":"true"})"));
  EXPECT_EQ(tamsel_context_note(*brain, {}), std::nullopt);
}

TEST_F(RunContext, EmployeeCheckFailuresRefreshAtMostTwiceAMinute) {
  int refreshes = 0;
  AgentHooks hooks;
  hooks.refresh_employee_grants = [&](brain::Brain&) { ++refreshes; };
  set_agent_hooks(*brain, std::move(hooks));
  auto clock = std::chrono::steady_clock::now();
  brain->state<EmployeeRefreshNote>().now = [&] { return clock; };
  ASSERT_EQ(kEmployeeCheckFailed.size(), 113u);
  note_employee_check_failure(*brain, kEmployeeCheckFailed);
  clock += std::chrono::seconds(29);
  note_employee_check_failure(*brain, kEmployeeCheckFailed);
  note_employee_check_failure(*brain, "Some other failure.");
  EXPECT_EQ(refreshes, 1);
  clock += std::chrono::seconds(1);
  note_employee_check_failure(*brain, kEmployeeCheckFailed);
  EXPECT_EQ(refreshes, 2);
}

TEST_F(RunContext, PluginGrantsAndUntrustedBlocks) {
  const std::map<std::string, bj::object, std::less<>> index{{"p.a", {{"id", "p.a"}}}, {"p.b", {{"id", "p.b"}}}};
  const std::set<std::string, std::less<>> allowed{"p.a"};
  const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants{{"writer", {"p.a"}}};
  using R = PluginGrantRefusal;
  const struct {
    const char* tool;
    std::optional<std::string> agent;
    std::uint8_t mode;
    std::optional<R> refusal;
  } cases[] = {
      {"p.x", "writer", 2, R::unknown},   {"p.b", "writer", 2, R::not_allowed}, {"p.a", "writer", 1, std::nullopt},
      {"p.a", "reader", 1, R::not_granted}, {"p.a", std::nullopt, 1, R::not_granted}, {"p.a", std::nullopt, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_plugin_tool_grant(index, allowed, grants, c.tool, c.agent, c.mode);
    if (c.refusal) {
      ASSERT_FALSE(r) << c.tool;
      EXPECT_EQ(r.error(), *c.refusal) << c.tool;
    } else {
      ASSERT_TRUE(r) << c.tool;
      EXPECT_EQ(r->at("id"), c.tool);
    }
  }
  const auto block = common::wrap_untrusted_data("page", "text");
  EXPECT_EQ(prefix_untrusted_block("Result:\n", block), "Result:\n" + block);
  EXPECT_EQ(prefix_untrusted_block("Result:\n", "<untrusted_data source=page>"), std::nullopt);
  EXPECT_EQ(prefix_untrusted_block("Result:\n", "plain"), std::nullopt);
}

}  // namespace
}  // namespace cvn::agent
