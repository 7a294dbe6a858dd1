#include "brain/chat/legacy_store.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "store/shortcuts.hpp"
#include "support/store_fixture.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

struct Legacy : ::testing::Test, store::test::StoreFixture {
  std::shared_ptr<store::JsonStore> store = open();
  void put(std::string_view key, const bj::value& v) { store::write_local_store_value(*store, key, v); }
  bj::value get(std::string_view key) { return store::read_local_store_value(*store, key); }
};

bj::array runs(int from, int count) {
  bj::array out;
  for (int i = from; i < from + count; ++i) out.push_back(bj::parse("{\"id\":\"r" + std::to_string(i) + "\"}"));
  return out;
}

TEST_F(Legacy, WorkflowRunsMoveIntoPerGraphLists) {
  put("workflowGraphs", bj::parse(R"([{"id":"g1"},{"id":"g2"},{"name":"no id"}])"));
  put("workflowRuns:g1", runs(0, 20));
  put("workflowRunsIndex", bj::parse(R"(["g1"])"));
  bj::object legacy;
  legacy["g1"] = runs(18, 12);  // r18, r19 already there, then 10 new
  legacy["g2"] = runs(100, 2);
  legacy["gone"] = runs(200, 2);
  legacy["undefined"] = runs(300, 1);
  legacy["g3"] = "not a list";
  put("workflowRuns", legacy);

  migrate_legacy_workflow_runs(*store);
  const auto g1 = get("workflowRuns:g1").as_array();
  ASSERT_EQ(g1.size(), 25u);
  EXPECT_EQ(g1[19].as_object().at("id"), bj::value("r19"));
  EXPECT_EQ(g1[20].as_object().at("id"), bj::value("r20"));
  EXPECT_EQ(g1[24].as_object().at("id"), bj::value("r24"));
  EXPECT_EQ(get("workflowRuns:g2").as_array().size(), 2u);
  EXPECT_EQ(get("workflowRuns:undefined").as_array().size(), 1u);  // a graph without id reads as "undefined"
  EXPECT_FALSE(store->read_store_value("workflowRuns:gone"));
  EXPECT_EQ(get("workflowRunsIndex"), bj::parse(R"(["g1","g2","undefined"])"));
  EXPECT_FALSE(store->read_store_value("workflowRuns"));

  // Absent: nothing happens.
  migrate_legacy_workflow_runs(*store);
  EXPECT_EQ(get("workflowRuns:g1").as_array().size(), 25u);
}

TEST_F(Legacy, LegacyValueOfTheWrongKindIsDropped) {
  put("workflowRuns", bj::value("junk"));
  migrate_legacy_workflow_runs(*store);
  EXPECT_FALSE(store->read_store_value("workflowRuns"));
  EXPECT_FALSE(store->read_store_value("workflowRunsIndex"));
}

TEST_F(Legacy, McpServerEntryAndItsSignIn) {
  put("mcpAuth:s1", bj::value("token"));
  put("mcpAuth:s9", bj::value("token"));
  put("mcpServers", bj::parse(R"([{"id":"s1"},{"id":"s2"},{"id":"s1","dup":true}])"));
  remove_mcp_server_entry(*store, "s1");
  EXPECT_FALSE(store->read_store_value("mcpAuth:s1"));
  EXPECT_EQ(get("mcpServers"), bj::parse(R"([{"id":"s2"}])"));

  remove_mcp_server_entry(*store, "s9");
  EXPECT_FALSE(store->read_store_value("mcpAuth:s9"));
  EXPECT_EQ(get("mcpServers"), bj::parse(R"([{"id":"s2"}])"));
}

}  // namespace
}  // namespace cvn::chat
