#include "cvn-retrieval/generations.hpp"

#include <gtest/gtest.h>

#include "cvn-retrieval/sources.hpp"
#include "support/retrieval_fixture.hpp"

namespace cvn::retrieval {
namespace {

using test::RetrievalIndex;
using test::unit_vector;

constexpr const char* kOwner = "employee:e1";

class Generations : public ::testing::Test {
 protected:
  IndexStore& store() { return index.store(); }
  std::string fp() { return generation_fingerprint(test::small_space(2, TaskRole::retrieval_document)); }

  // Fills the generation with one vector per missing chunk and finishes it.
  std::int64_t fill_and_finish() {
    auto gen = create_generation(store(), kOwner, fp());
    EXPECT_TRUE(gen) << gen.error();
    const auto missing = list_unembedded_chunks(store(), *gen, kOwner, 1000);
    for (const auto& c : *missing)
      EXPECT_TRUE(store_corpus_vector(store(), kOwner, *gen, c.id, doc));
    auto done = finish_generation(store(), kOwner, *gen);
    EXPECT_TRUE(done) << done.error();
    return *gen;
  }
  std::int64_t active() { return index.count("SELECT generation FROM active_generations WHERE owner='employee:e1'"); }
  std::vector<std::int64_t> generation_ids() {
    std::vector<std::int64_t> out;
    SQLite::Statement q(index.db(), "SELECT id FROM generations ORDER BY id");
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
  }

  RetrievalIndex index;
  EmbeddingVector doc = unit_vector({0.6, 0.8}, TaskRole::retrieval_document);
};

TEST_F(Generations, StoreVectorChecks) {
  const auto mine = index.put(kOwner, "a", "t", "body");
  const auto theirs = index.put("employee:e2", "b", "t", "body");
  const auto chunk = index.chunk_ids(mine.id).at(0);
  const auto gen = *create_generation(store(), kOwner, fp());
  const auto their_gen = *create_generation(store(), "employee:e2", fp());
  const auto other_config = *create_generation(store(), kOwner, "another");
  const auto finished = *create_generation(store(), "employee:e3", fp());
  ASSERT_TRUE(finish_generation(store(), "employee:e3", finished));
  const std::string incompatible(kIncompatibleGeneration);

  auto bad = doc;
  bad.values[0] = 0.9;
  struct Case {
    const char* what;
    std::string owner;
    std::int64_t gen;
    std::string chunk;
    EmbeddingVector v;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"query role", kOwner, gen, chunk, unit_vector({1, 0}, TaskRole::retrieval_query), std::string(kDocumentRolesOnly)},
      {"not unit", kOwner, gen, chunk, bad, std::string(kNotUnit)},
      {"other owner's chunk", kOwner, gen, index.chunk_ids(theirs.id).at(0), doc, incompatible},
      {"other owner's generation", kOwner, their_gen, chunk, doc, incompatible},
      {"caller not the owner", "employee:e2", gen, chunk, doc, incompatible},
      {"finished generation", kOwner, finished, chunk, doc, incompatible},
      {"missing generation", kOwner, 999, chunk, doc, incompatible},
      {"missing chunk", kOwner, gen, "chk_none", doc, incompatible},
      {"other configuration", kOwner, other_config, chunk, doc, incompatible},
      {"other model", kOwner, gen, chunk, unit_vector({0.6, 0.8}, TaskRole::retrieval_document, "m2"), incompatible},
  };
  for (const auto& c : cases) {
    auto st = store_corpus_vector(store(), c.owner, c.gen, c.chunk, c.v);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error(), c.error) << c.what;
  }
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 0);

  // Code documents of the same configuration belong in the same generation;
  // a second write replaces the first.
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, chunk, doc));
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, chunk, unit_vector({0.0, 1.0}, TaskRole::code_document)));
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 1);
  SQLite::Statement q(index.db(), "SELECT role,data FROM vector_blobs");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "code_document");
  EXPECT_EQ(q.getColumn(1).getString(), encode_vector_blob({0.0, 1.0}));
}

TEST_F(Generations, FinishNeedsEveryApprovedChunk) {
  const auto a = index.put(kOwner, "a", "t", std::string(1000, 'a'));
  auto hidden = *new_source_record(kOwner, SourceKind::fact, "h", "t", "unapproved", {}, nullptr);
  hidden.approved = false;
  ASSERT_TRUE(upsert_source(store(), local_owner_space(), hidden));
  const auto gen = *create_generation(store(), kOwner, fp());
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, index.chunk_ids(a.id).at(0), doc));
  EXPECT_EQ(finish_generation(store(), kOwner, gen).error(), kIncompleteGeneration);
  EXPECT_FALSE(*has_active_generation(store(), kOwner));
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, index.chunk_ids(a.id).at(1), doc));
  ASSERT_TRUE(finish_generation(store(), kOwner, gen));
  EXPECT_TRUE(*has_active_generation(store(), kOwner));
  EXPECT_EQ(finish_generation(store(), kOwner, gen).error(), kGenerationNotWritable);
  EXPECT_EQ(active(), gen);
}

TEST_F(Generations, EmptyOwnerFinishesAndActivates) {
  const auto gen = *create_generation(store(), kOwner, fp());
  ASSERT_TRUE(finish_generation(store(), kOwner, gen));
  EXPECT_EQ(active(), gen);
  EXPECT_EQ(finish_generation(store(), "employee:e2", gen).error(), kGenerationNotWritable);
  EXPECT_EQ(finish_generation(store(), kOwner, 999).error(), kGenerationNotWritable);
}

TEST_F(Generations, LifecycleKeepsTwoNewestAndRollsBack) {
  index.put(kOwner, "a", "t", "body one");
  EXPECT_EQ(roll_back_generation(store(), kOwner).error(), kNoPriorGeneration);
  const auto g1 = fill_and_finish();
  EXPECT_EQ(roll_back_generation(store(), kOwner).error(), kNoPriorGeneration);
  const auto g2 = fill_and_finish();
  ASSERT_TRUE(roll_back_generation(store(), kOwner));
  EXPECT_EQ(active(), g1);
  EXPECT_EQ(roll_back_generation(store(), kOwner).error(), kNoPriorGeneration);
  EXPECT_EQ(generation_ids(), (std::vector<std::int64_t>{g1, g2}));

  // With g1 active, a third finish keeps g2 and g3 and spares nothing else.
  const auto g3 = fill_and_finish();
  EXPECT_EQ(generation_ids(), (std::vector<std::int64_t>{g2, g3}));
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs WHERE generation=" + std::to_string(g1)), 0);
  ASSERT_TRUE(roll_back_generation(store(), kOwner));
  EXPECT_EQ(active(), g2);
  const auto g4 = fill_and_finish();
  EXPECT_EQ(active(), g4);
  EXPECT_EQ(generation_ids(), (std::vector<std::int64_t>{g3, g4}));
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 2);
}

TEST_F(Generations, PruneSparesEveryActiveRowAndOtherOwners) {
  index.put(kOwner, "a", "t", "body one");
  const auto other = *create_generation(store(), "employee:e2", fp());
  ASSERT_TRUE(finish_generation(store(), "employee:e2", other));
  fill_and_finish();
  fill_and_finish();
  fill_and_finish();
  EXPECT_EQ(index.count("SELECT count(*) FROM generations WHERE owner='employee:e2'"), 1);
  EXPECT_EQ(index.count("SELECT count(*) FROM generations WHERE owner='employee:e1'"), 2);
}

TEST_F(Generations, CarryOverCopiesCurrentApprovedChunksOfTheSameConfiguration) {
  const auto kept = index.put(kOwner, "kept", "t", "unchanged text");
  const auto changed = index.put(kOwner, "changed", "t", "old text");
  const auto g1 = fill_and_finish();
  index.put(kOwner, "changed", "t", "new text");
  index.put(kOwner, "added", "t", "added text");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 1);

  const auto other = *create_generation(store(), kOwner, "another fingerprint");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs WHERE generation=" + std::to_string(other)), 0);
  EXPECT_EQ(*count_unembedded_chunks(store(), other, kOwner), 3u);

  const auto same = *create_generation(store(), kOwner, fp());
  EXPECT_EQ(*count_unembedded_chunks(store(), same, kOwner), 2u);
  SQLite::Statement q(index.db(), "SELECT chunk_id,fingerprint,role,data FROM vector_blobs WHERE generation=?");
  q.bind(1, same);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), index.chunk_ids(kept.id).at(0));
  EXPECT_EQ(q.getColumn(1).getString(), doc.fingerprint);
  EXPECT_EQ(q.getColumn(2).getString(), "retrieval_document");
  EXPECT_EQ(q.getColumn(3).getString(), encode_vector_blob(doc.values));
  EXPECT_FALSE(q.executeStep());
  (void)changed;
  (void)g1;
}

}  // namespace
}  // namespace cvn::retrieval
