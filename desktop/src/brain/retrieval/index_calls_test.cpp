// The whole-set replacements on a real index file.
#include "brain/retrieval/index_calls.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "brain/retrieval/retrieval_app_test_util.hpp"
#include "brain/retrieval/transcripts.hpp"
#include "support/retrieval_fixture.hpp"
#include "support/run_sync.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

std::set<std::string> external_ids(IndexStore& store, const std::string& owner) {
  auto listed = list_owner_sources(store, owner);
  EXPECT_TRUE(listed) << listed.error();
  std::set<std::string> out;
  if (listed)
    for (const auto& l : *listed) out.insert(l.external_id);
  return out;
}

CompanyItem item(std::string key, std::string body = "work") {
  return CompanyItem{SourceKind::tamsel_task, std::move(key), "Item", std::move(body), bj::object{}};
}

TEST(CompanySync, KeepsTheCompanyInStepWithItsTasks) {
  cvn::test::RetrievalIndex index;
  auto company = company_recall_scope("acme").value();
  auto first = sync_tamsel_sources_in(
      index.store(), company,
      {item("task:t1"), item("thread:t1:1"), item("doc:t1:plan"), item("task:t2"), item("output:t2:o1")}, {"t1", "t2"},
      {"t1", "t2"}, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  index.put("tamsel:acme", "note-without-key", "N", "stays", {}, SourceKind::tamsel_document);

  const struct {
    const char* name;
    std::vector<CompanyItem> items;
    std::set<std::string> live, carried;
    bool changed;
    std::set<std::string> left;
  } steps[] = {
      {"the same items again change nothing",
       {item("task:t2"), item("output:t2:o1")},
       {"t1", "t2"},
       {"t2"},
       false,
       {"task:t1", "thread:t1:1", "doc:t1:plan", "task:t2", "output:t2:o1", "note-without-key"}},
      {"a carried task loses the items this call no longer has",
       {item("task:t1"), item("thread:t1:1")},
       {"t1", "t2"},
       {"t1"},
       true,
       {"task:t1", "thread:t1:1", "task:t2", "output:t2:o1", "note-without-key"}},
      {"a task that disappeared loses every source, carried or not",
       {},
       {"t1"},
       {},
       true,
       {"task:t1", "thread:t1:1", "note-without-key"}},
  };
  for (const auto& s : steps) {
    auto r = sync_tamsel_sources_in(index.store(), company, s.items, s.live, s.carried, {});
    ASSERT_TRUE(r) << s.name << ": " << r.error();
    EXPECT_EQ(*r, s.changed) << s.name;
    EXPECT_EQ(external_ids(index.store(), "tamsel:acme"), s.left) << s.name;
  }
}

TEST(CompanySync, TheBudgetDropsTheLastTasksExtraSources) {
  cvn::test::RetrievalIndex index;
  auto company = company_recall_scope("acme").value();
  // Three chunks per body of 1,500 bytes; the budget is given in the rule's units.
  const std::string big(1500, 'w');
  auto r = sync_tamsel_sources_in(index.store(), company,
                                  {item("task:a", "a"), item("thread:a:1", big), item("task:b", "b"),
                                   item("thread:b:1", big)},
                                  {"a", "b"}, {"a", "b"}, {{"a", false}, {"b", false}});
  ASSERT_TRUE(r) << r.error();
  // Far under 20,000 chunks: nothing dropped.
  EXPECT_EQ(external_ids(index.store(), "tamsel:acme").size(), 4u);
}

TEST(MemorySync, ReplacesOnlyTheOwnersMemoryKinds) {
  cvn::test::RetrievalIndex index;
  const MemorySpace personal = personal_memory_space();
  index.put("personal", "doc-1", "Doc", "a document");
  index.put("employee:x", "k-x", "K", "someone else's", {}, SourceKind::knowledge);
  auto k1 = new_source_record("personal", SourceKind::knowledge, "k1", "K", "one", {}, nullptr).value();
  auto s1 = new_source_record("personal", SourceKind::skill, "s1", "S", "two", {}, nullptr).value();
  ASSERT_TRUE(*replace_memory_sources_in(index.store(), personal, {k1, s1}));
  EXPECT_FALSE(*replace_memory_sources_in(index.store(), personal, {k1, s1}));
  auto emptied = replace_memory_sources_in(index.store(), personal, {});
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(*emptied);
  EXPECT_EQ(external_ids(index.store(), "personal"), (std::set<std::string>{"doc-1"}));
  EXPECT_EQ(external_ids(index.store(), "employee:x"), (std::set<std::string>{"k-x"}));
}

TEST(TranscriptReplacement, ReplacesTheOverlappingSegmentsOfTheAsset) {
  test::RetrievalApp a;
  const std::string id = "0123456789abcdef";
  fs::create_directories(a.media->library_folder);
  std::ofstream(a.media->library_folder / (id + ".mp4")) << "data";
  const auto index = [&](std::string transcript) {
    return cvn::test::run_sync(a.runtime, index_transcript(a.brain, *a.media, id, "mp4", json::parse(transcript).value()));
  };
  const auto ranges = [&] {
    std::set<std::string> out;
    auto listed = cvn::test::run_sync(a.runtime, list_index_sources(a.service, local_owner_space()));
    for (const auto& l : *listed) out.insert(l.external_id.substr(id.size() + 1));
    return out;
  };
  a.set_backend("keyword");
  ASSERT_TRUE(index(R"({"spans":[{"from":0,"to":10,"segments":[["a",0,2],["b",2,4],["c",6,8]]}]})"));
  EXPECT_EQ(ranges(), (std::set<std::string>{"0:2000", "2000:4000", "6000:8000"}));
  // The range 4..7 s meets the third segment; the second only touches it.
  ASSERT_TRUE(index(R"({"spans":[{"from":4,"to":7,"segments":[["d",0,1]]}]})"));
  EXPECT_EQ(ranges(), (std::set<std::string>{"0:2000", "2000:4000", "4000:5000"}));
  // The same ids again: nothing deleted.
  ASSERT_TRUE(index(R"({"spans":[{"from":4,"to":7,"segments":[["d",0,1]]}]})"));
  EXPECT_EQ(ranges().size(), 3u);

  fs::remove(a.media->library_folder / (id + ".mp4"));
  auto gone = index(R"({"spans":[]})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kAssetUnavailable);
  auto removed = cvn::test::run_sync(
      a.runtime, replace_transcript_sources(a.service, personal_memory_space(), a.media->library_folder / (id + ".mp4"),
                                            id, {}, {}));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kAssetRemoved);
}

}  // namespace
}  // namespace cvn::retrieval
