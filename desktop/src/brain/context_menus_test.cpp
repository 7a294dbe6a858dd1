#include "brain/context_menus.hpp"

#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "common/json.hpp"

namespace cvn::brain {
namespace {

struct ContextMenus : ::testing::Test, test::BrainFixture {};

TEST_F(ContextMenus, AreWrittenToTheSessionArea) {
  register_context_menus(*store);
  const auto session = store->read_storage_area("session", nullptr);
  EXPECT_EQ(cvn::json::dump(session.at("__contextMenus")),
            R"([{"id":"ask-selection","title":"Ask Corvane about \"%s\"","contexts":["selection"]},)"
            R"({"id":"summarize-page","title":"Summarize this page with Corvane","contexts":["page"]}])");
  EXPECT_FALSE(store->read_store_value("__contextMenus"));
}

}  // namespace
}  // namespace cvn::brain
