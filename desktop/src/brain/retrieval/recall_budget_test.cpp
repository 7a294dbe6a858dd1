#include "brain/retrieval/recall_budget.hpp"

#include <gtest/gtest.h>

namespace cvn::retrieval {
namespace {

TEST(RecallBudget, DropsWholeTaskGroupsFromTheLastRecordBack) {
  const struct {
    const char* name;
    std::vector<BudgetSource> sources;
    std::vector<RecallTaskRecord> records;
    std::vector<std::string> dropped;
  } cases[] = {
      {"at the budget nothing goes", {{"task:a", 10000}, {"thread:a:1", 10000}}, {{"a", false}}, {}},
      {"one chunk over drops the last task's whole group",
       {{"task:a", 1}, {"thread:a:1", 5000}, {"doc:b:d1", 7000}, {"output:b:o1", 8000}},
       {{"a", false}, {"b", false}},
       {"doc:b:d1", "output:b:o1"}},
      {"a marked task keeps its sources",
       {{"thread:a:1", 15000}, {"thread:b:1", 15000}},
       {{"a", false}, {"b", true}},
       {"thread:a:1"}},
      {"task sources never go", {{"task:a", 30000}, {"thread:a:2", 10}}, {{"a", false}}, {"thread:a:2"}},
      {"a source of a task without a record stays", {{"thread:z:1", 30000}}, {{"a", false}}, {}},
      {"a record without sources drops nothing and the walk goes on",
       {{"thread:a:1", 25000}},
       {{"a", false}, {"b", false}},
       {"thread:a:1"}},
      {"keys that do not parse join no group",
       {{"thread:a:x", 25000}, {"doc:a:", 10}, {"output:a:o/1", 10}, {"thread:a:+7", 1}},
       {{"a", false}},
       {"thread:a:+7"}},
      {"the walk stops once under the budget",
       {{"thread:a:1", 10000}, {"thread:b:1", 10000}, {"thread:c:1", 10000}},
       {{"a", false}, {"b", false}, {"c", false}},
       {"thread:c:1"}},
      {"no sources", {}, {{"a", false}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(company_recall_budget(c.sources, c.records), c.dropped) << c.name;
}

TEST(RecallBudget, RecallKeyForms) {
  const struct {
    const char* id;
    bool parses;
    const char* task;
  } cases[] = {
      {"task:T-1_x", true, "T-1_x"},   {"thread:t:+12", true, "t"},  {"thread:t:12", true, "t"},
      {"thread:t:-1", false, ""},      {"thread:t:", false, ""},     {"doc:t:key_1", true, "t"},
      {"output:t:o-2", true, "t"},     {"output:t:o.2", false, ""},  {"task:", false, ""},
      {"Task:t", false, ""},           {"doc:t", false, ""},
  };
  for (const auto& c : cases) {
    auto key = parse_recall_key(c.id);
    EXPECT_EQ(key.has_value(), c.parses) << c.id;
    if (key) {
      EXPECT_EQ(key->task_id, c.task) << c.id;
    }
  }
  EXPECT_FALSE(parse_recall_key("task:" + std::string(65, 'a')));
  EXPECT_TRUE(parse_recall_key("task:" + std::string(64, 'a')));
}

}  // namespace
}  // namespace cvn::retrieval
