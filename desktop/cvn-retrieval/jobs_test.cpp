#include "cvn-retrieval/jobs.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/retrieval_fixture.hpp"

namespace cvn::retrieval {
namespace {

using test::RetrievalIndex;

IndexJob job(std::string id, std::string owner, std::optional<std::int64_t> gen, std::string state) {
  return IndexJob{std::move(id), std::move(owner), gen, std::move(state), 3, 9, "", "c7"};
}

TEST(IndexJobs, PauseOnlyRunningAndQueued) {
  RetrievalIndex index;
  auto& store = index.store();
  for (const auto& j : {job("a", "personal", 1, "running"), job("b", "tamsel:x", 2, "queued"),
                        job("c", "personal", 3, "completed"), job("d", "employee:e", std::nullopt, "paused"),
                        job("e", "personal", 4, "failed")})
    ASSERT_TRUE(upsert_job(store, j));
  ASSERT_TRUE(pause_interrupted_jobs(store));
  auto all = *list_jobs(store, local_owner_space());
  ASSERT_EQ(all.size(), 5u);
  const std::string interrupted(kInterruptedJob);
  EXPECT_EQ(all[0], (IndexJob{"a", "personal", 1, "paused", 3, 9, interrupted, "c7"}));
  EXPECT_EQ(all[1], (IndexJob{"b", "tamsel:x", 2, "paused", 3, 9, interrupted, "c7"}));
  EXPECT_EQ(all[2], job("c", "personal", 3, "completed"));
  EXPECT_EQ(all[3], job("d", "employee:e", std::nullopt, "paused"));
  EXPECT_EQ(all[4], job("e", "personal", 4, "failed"));
}

TEST(IndexJobs, UpsertKeepsFirstOwnerAndStoresNull) {
  RetrievalIndex index;
  auto& store = index.store();
  ASSERT_TRUE(upsert_job(store, job("j", "employee:e1", 5, "queued")));
  ASSERT_TRUE(upsert_job(store, IndexJob{"j", "employee:e2", std::nullopt, "running", 4, 10, "oops", "next"}));
  auto listed = *list_jobs(store, MemorySpace{"employee:e1", {}, false});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (IndexJob{"j", "employee:e1", std::nullopt, "running", 4, 10, "oops", "next"}));
  EXPECT_EQ(json::dump(write_record(listed[0])),
            "{\"id\":\"j\",\"owner\":\"employee:e1\",\"generation\":null,\"state\":\"running\",\"done\":4,"
            "\"total\":10,\"error\":\"oops\",\"cursor\":\"next\"}");
  EXPECT_TRUE(list_jobs(store, MemorySpace{"employee:e2", {}, false})->empty());
}

TEST(IndexJobs, ListedByIdBytesPerScope) {
  RetrievalIndex index;
  auto& store = index.store();
  for (const auto& id : {"b", "B", "a", "c"}) ASSERT_TRUE(upsert_job(store, job(id, "employee:e1", 1, "queued")));
  ASSERT_TRUE(upsert_job(store, job("0", "tamsel:acme", 1, "queued")));
  std::vector<std::string> ids;
  const auto listed = list_jobs(store, MemorySpace{"employee:e1", {}, false});
  for (const auto& j : *listed) ids.push_back(j.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "c"}));
  EXPECT_EQ(list_jobs(store, local_owner_space())->size(), 5u);
  EXPECT_EQ(list_jobs(store, personal_memory_space())->size(), 0u);
}

}  // namespace
}  // namespace cvn::retrieval
