#include "brain/settings_switches.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using store::test::J;

struct SettingsSwitches : ::testing::Test, test::BrainFixture {};

TEST_F(SettingsSwitches, RemoteApprovalScopeFollowsTheSettings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"remoteApprovalScope": "none"})", "none"},
      {R"({"remoteApprovalScope": 5})", "all"},
      {R"({})", "all"},
  };
  for (const auto& [settings, scope] : cases) {
    brain->set_remote_approval_scope("before");
    store->set_storage_items("local", bj::object{{"settings", J(settings)}});
    refresh_remote_approval_scope(*brain);
    EXPECT_EQ(brain->remote_approval_scope(), scope) << settings;
  }
}

TEST_F(SettingsSwitches, SwitchesAreOnOnlyForTheJsonTrue) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {R"({})", false, true},
      {R"({"pluginHub": true, "orrin": false})", true, false},
      {R"({"pluginHub": "true", "orrin": "true"})", false, false},
      {R"({"pluginHub": 1, "orrin": 1})", false, false},
  };
  for (const auto& [settings, hub, orrin] : cases) {
    store->set_storage_items("local", bj::object{{"settings", J(settings)}});
    EXPECT_EQ(is_plugin_hub_enabled(*store), hub) << settings;
    EXPECT_EQ(is_orrin_enabled(*store), orrin) << settings;
  }
}

}  // namespace
}  // namespace cvn::brain
