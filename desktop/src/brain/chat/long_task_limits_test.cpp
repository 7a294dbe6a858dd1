#include "brain/chat/long_task_limits.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using cvn::test::J;

TEST(LongTaskLimits, ReadFromTheSettings) {
  struct Case {
    const char* settings;
    LongTaskLimits want;
  };
  const Case cases[] = {
      {"{}", {2.0, 10, 20, 2}},
      {"[]", {2.0, 10, 20, 2}},
      {R"({"longTaskMaxRounds":0})", {2.0, 1, 20, 2}},
      {R"({"longTaskMaxRounds":45})", {2.0, 30, 20, 2}},
      {R"({"longTaskMaxRounds":7.5})", {2.0, 10, 20, 2}},
      {R"({"longTaskMaxRounds":5.0})", {2.0, 10, 20, 2}},
      {R"({"longTaskMaxRounds":"12"})", {2.0, 10, 20, 2}},
      {R"({"longTaskMaxRounds":-4})", {2.0, 1, 20, 2}},
      {R"({"longTaskMaxRounds":18446744073709551615})", {2.0, 30, 20, 2}},
      {R"({"longTaskMaxRetries":-1})", {2.0, 10, 20, 0}},
      {R"({"longTaskMaxRetries":9})", {2.0, 10, 20, 5}},
      {R"({"longTaskExecutorSteps":0})", {2.0, 10, 1, 2}},
      {R"({"longTaskExecutorSteps":500})", {2.0, 10, 120, 2}},
      {R"({"taskBudgetEuro":-3})", {0.0, 10, 20, 2}},
      {R"({"taskBudgetEuro":7})", {7.0, 10, 20, 2}},
      {R"({"taskBudgetEuro":"7"})", {2.0, 10, 20, 2}},
      {R"({"taskBudgetEuro":0.5})", {0.5, 10, 20, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_long_task_limits(J(c.settings)), c.want) << c.settings;
}

TEST(LongTaskRoles, EffortIsOnlyEverLowered) {
  struct Case {
    const char* settings;
    LongTaskRole role;
    const char* want;  // the copy's reasoningEffort; "" when absent
  };
  const Case cases[] = {
      {R"({"reasoningEffort":"high","longTaskAuditorEffort":"low"})", LongTaskRole::auditor, "low"},
      {R"({"reasoningEffort":"low","longTaskManagerEffort":"high"})", LongTaskRole::manager, "low"},
      {R"({"longTaskExecutorEffort":"minimal"})", LongTaskRole::executor, "minimal"},
      {R"({"longTaskExecutorEffort":"medium"})", LongTaskRole::executor, ""},  // equal to the default
      {R"({"reasoningEffort":"high","longTaskExecutorEffort":"extreme"})", LongTaskRole::executor, "high"},
      {R"({"reasoningEffort":"high","longTaskAuditorEffort":"low"})", LongTaskRole::manager, "high"},
  };
  for (const auto& c : cases) {
    const auto copy = role_settings(J(c.settings), c.role);
    const auto* e = copy.as_object().if_contains("reasoningEffort");
    EXPECT_EQ(e ? std::string(e->as_string()) : std::string(), c.want) << c.settings;
  }
}

TEST(LongTaskRoles, ProfilesTakeModelAndStepCaps) {
  const auto with_steps = [](std::uint32_t steps) {
    return bj::value(bj::object{{"longTaskExecutorSteps", steps}});
  };
  const auto limits = [](const bj::value& s) { return read_long_task_limits(s); };

  for (auto [steps, executor, auditor] : {std::tuple{3u, 3u, 8u}, {10u, 10u, 10u}, {50u, 50u, 12u}}) {
    const auto s = with_steps(steps);
    EXPECT_EQ(prepare_role_profile(nullptr, s, LongTaskRole::executor, limits(s)).steps, executor);
    EXPECT_EQ(prepare_role_profile(nullptr, s, LongTaskRole::auditor, limits(s)).steps, auditor);
  }
  brain::AgentDefinition own;
  own.key = "longtask-auditor";
  own.steps = 30;
  const auto s = with_steps(3);
  EXPECT_EQ(prepare_role_profile(&own, s, LongTaskRole::auditor, limits(s)).steps, 30u);
  EXPECT_EQ(prepare_role_profile(nullptr, s, LongTaskRole::manager, limits(s)).steps, std::nullopt);
  EXPECT_EQ(prepare_role_profile(nullptr, s, LongTaskRole::manager, limits(s)).key, "longtask-manager");

  // The model setting fills only a blank profile model.
  const auto models = J(R"({"longTaskExecutorModel":"  openai/gpt-x  "})");
  brain::AgentDefinition named;
  named.model = "claude/own";
  EXPECT_EQ(prepare_role_profile(&named, models, LongTaskRole::executor, limits(models)).model, "claude/own");
  named.model = "  ";
  EXPECT_EQ(prepare_role_profile(&named, models, LongTaskRole::executor, limits(models)).model, "openai/gpt-x");
  EXPECT_EQ(prepare_role_profile(nullptr, J(R"({"longTaskExecutorModel":" "})"), LongTaskRole::executor, {}).model,
            "");

  const auto restated = restate_auditor_profile(own);
  EXPECT_EQ(restated.steps, 1u);
  EXPECT_EQ(restated.permission,
            (std::vector<brain::PermissionRule>{{"*", "*", brain::PermissionDecision::deny}}));
}

}  // namespace
}  // namespace cvn::chat
