#include "brain/settings/permission_policy.hpp"

#include <gtest/gtest.h>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain_test_util.hpp"
#include "rt/rt_test_util.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

using cvn::test::J;
constexpr auto allow = PermissionDecision::allow;
constexpr auto ask = PermissionDecision::ask;
constexpr auto deny = PermissionDecision::deny;

struct PolicyTest : ::testing::Test, test::BrainFixture {
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(*store, key, J(json)); }

  PermissionDecision level(const AgentSelector& selector, std::string_view tool, std::string_view target) {
    return match_permission_rules(resolve_permission_policy(*brain, selector), tool, target);
  }
};

TEST_F(PolicyTest, ModeAgentRulesAndSitesInOrder) {
  struct Row {
    std::string_view settings;
    std::string_view sites;
    AgentSelector selector;
    std::string_view tool;
    std::string_view target;
    PermissionDecision expected;
  };
  const auto none = AgentSelector::none();
  const Row rows[] = {
      {R"({"permissionMode":"ask"})", "{}", none, "click", "shop.example", ask},
      {R"({"permissionMode":"ask"})", "{}", none, "read_page", "shop.example", allow},
      {R"({"permissionMode":"auto"})", "{}", none, "click", "shop.example", allow},
      // Site rules come last.
      {R"({"permissionMode":"auto","permission":"deny"})", R"({"shop.example":"auto"})", none, "click", "shop.example",
       allow},
      {R"({"permissionMode":"auto","permission":"deny"})", R"({"shop.example":"auto"})", none, "click", "other.example",
       deny},
      {R"({"permissionMode":"auto"})", R"({"shop.example":"ask"})", none, "fill", "shop.example", ask},
      {R"({"permissionMode":"auto"})", R"({"shop.example":"ask"})", none, "read_page", "shop.example", allow},
      {R"({"permissionMode":"auto"})", R"({"*.example":"blocked"})", none, "read_page", "shop.example", deny},
      {R"({"permissionMode":"auto"})", R"(["blocked"])", none, "read_page", "0", deny},
      // Words that are not levels add nothing.
      {R"({"permissionMode":"auto","permission":"Allow"})", "{}", none, "click", "x", allow},
      {R"({"permissionMode":"auto","permission":{"click":2,"fill":"deny"}})", "{}", none, "click", "x", allow},
      {R"({"permissionMode":"auto","permission":{"click":2,"fill":"deny"}})", "{}", none, "fill", "x", deny},
      // A found profile replaces the setting; its id is looked up lower-cased.
      {R"({"permissionMode":"auto"})", "{}", AgentSelector::named("EXPLORE"), "click", "x", deny},
      {R"({"permissionMode":"auto"})", "{}", AgentSelector::named("explore"), "read_page", "x", allow},
      {R"({"permissionMode":"auto","permission":{"click":"ask"}})", "{}", AgentSelector::named("nobody"), "click",
       "x", ask},
      {R"({"permissionMode":"auto","permission":{"click":"ask"}})", "{}", AgentSelector::inherit(), "click", "x", ask},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.settings) + " " + std::string(row.sites) + " " + std::string(row.tool) + " on " +
                 std::string(row.target) + " for " + row.selector.id);
    put("settings", row.settings);
    put("sitePermissions", row.sites);
    EXPECT_EQ(level(row.selector, row.tool, row.target), row.expected);
  }
}

TEST_F(PolicyTest, PersonaRunHasNoPermissionMode) {
  put("settings", R"({"permissionMode":"ask"})");
  put("sitePermissions", R"({"bank.example":"ask"})");
  auto request = agent::new_run_request(agent::RunOrigin::orrin, "Chat");
  const auto run = agent::register_agent_run(*brain, agent::set_run_conversation(std::move(request), "orrin:main"));
  ASSERT_TRUE(run.has_value()) << run.error();
  const auto inside = [this](std::string target) -> boost::asio::awaitable<PermissionDecision> {
    co_return match_permission_rules(resolve_permission_policy(*brain, AgentSelector::inherit()), "click", target);
  };
  EXPECT_EQ(rt::test::run_task(runtime, agent::with_current_run(*run, inside("shop.example"))), allow);
  EXPECT_EQ(rt::test::run_task(runtime, agent::with_current_run(*run, inside("bank.example"))), ask);
  EXPECT_EQ(level(AgentSelector::none(), "click", "shop.example"), ask);
}

TEST_F(PolicyTest, SystemControlMode) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"{}", "ask"},
      {R"({"osAutomation":null})", "ask"},
      {R"({"osAutomation":false})", "ask"},
      {R"({"osAutomation":0})", "ask"},
      {R"({"osAutomation":""})", "ask"},
      {R"({"osAutomation":true})", "auto"},
      {R"({"osAutomation":2})", "auto"},
      {R"({"osAutomation":{}})", "auto"},
      {R"({"osAutomation":"off"})", "off"},
      {R"({"osAutomation":"sometimes"})", "sometimes"},
  };
  for (const auto& [settings, mode] : rows) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(read_os_automation_mode(J(settings).as_object()), mode);
    put("settings", settings);
    EXPECT_EQ(ensure_system_control_allowed(*brain).has_value(), mode == "off");
  }
  put("settings", R"({"osAutomation":"off"})");
  EXPECT_EQ(ensure_system_control_allowed(*brain),
            "System control is turned off. Enable it in Settings → Behavior → System control to allow this.");
}

}  // namespace
}  // namespace cvn::brain
