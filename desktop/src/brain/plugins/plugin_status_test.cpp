#include "brain/plugins/plugin_status.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/tools/system_actions.hpp"
#include "common/json.hpp"

namespace cvn::plugins {
namespace {

TEST(PluginStatus, PayloadHoldsOnlyThePresentCounters) {
  EXPECT_EQ(json::dump(write_revision_status({})), "{}");
  EXPECT_EQ(json::dump(write_revision_status({.revision = std::nullopt, .status_gen = 4})), R"({"statusGen":4})");
  EXPECT_EQ(json::dump(write_revision_status({.revision = 9, .status_gen = 4})), R"({"revision":9,"statusGen":4})");
}

TEST(PluginStatus, EachBumpRaisesTheCounterAndAnnouncesAChange) {
  brain::test::BrainFixture fx;
  const auto revision = tools::plugin_revision(*fx.brain);
  EXPECT_EQ(plugin_status_gen(*fx.brain), 0u);
  bump_plugin_status(*fx.brain);
  bump_plugin_status(*fx.brain);
  EXPECT_EQ(plugin_status_gen(*fx.brain), 2u);
  EXPECT_EQ(tools::plugin_revision(*fx.brain), revision + 2);
}

}  // namespace
}  // namespace cvn::plugins
