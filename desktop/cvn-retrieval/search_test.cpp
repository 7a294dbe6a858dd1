#include "cvn-retrieval/search.hpp"

#include <map>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "cvn-retrieval/generations.hpp"
#include "support/retrieval_fixture.hpp"

namespace cvn::retrieval {
namespace {

using test::RetrievalIndex;
using test::unit_vector;

constexpr const char* kOwner = "employee:e1";
const MemorySpace kSpace{kOwner, {}, false};

class Search : public ::testing::Test {
 protected:
  IndexStore& store() { return index.store(); }
  std::string fp() { return generation_fingerprint(test::small_space(2, TaskRole::retrieval_document)); }

  // One chunk per call; returns its chunk id.
  std::string put(const std::string& external_id, const std::string& title, const std::string& body,
                  const std::string& owner = kOwner) {
    return index.chunk_ids(index.put(owner, external_id, title, body).id).at(0);
  }

  // Makes an active generation of `owner` holding the given vectors by chunk id.
  void activate(const std::vector<std::pair<std::string, EmbeddingVector>>& vectors,
                const std::string& owner = kOwner) {
    const auto gen = *create_generation(store(), owner, fp());
    for (const auto& [chunk, v] : vectors) ASSERT_TRUE(store_corpus_vector(store(), owner, gen, chunk, v));
    // Chunks the test leaves without a vector get a far-away one.
    const auto missing = list_unembedded_chunks(store(), gen, owner, 100000);
    for (const auto& c : *missing) ASSERT_TRUE(store_corpus_vector(store(), owner, gen, c.id, doc({-1, 0})));
    ASSERT_TRUE(finish_generation(store(), owner, gen));
  }

  static EmbeddingVector doc(std::vector<double> v) { return unit_vector(std::move(v), TaskRole::retrieval_document); }
  static EmbeddingVector query_vec(std::vector<double> v) {
    return unit_vector(std::move(v), TaskRole::retrieval_query);
  }

  SearchAnswer search(std::string_view q, std::vector<EmbeddingVector> vectors = {}, std::uint64_t limit = 50,
                      std::uint64_t candidates = 25000, const MemorySpace& space = kSpace) {
    auto r = retrieval_search(store(), space, q, vectors, limit, candidates);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : SearchAnswer{};
  }

  RetrievalIndex index;
};

TEST_F(Search, BlankOrOversizedQueryAnswersNothing) {
  const auto c = put("a", "t", "hello world");
  activate({{c, doc({1, 0})}});
  const std::vector<EmbeddingVector> v = {query_vec({1, 0})};
  for (const std::string& q : {std::string(" \t\u3000 "), std::string(4097, 'h'), std::string()})
    EXPECT_TRUE(search(q, v).hits.empty()) << q.size();
  EXPECT_EQ(search("hello " + std::string(4090, 'x'), v).hits.size(), 1u);
}

TEST_F(Search, InvalidQueryVectorIsTheCheckMessage) {
  put("a", "t", "hello");
  auto bad = query_vec({1, 0});
  bad.fingerprint = "cvn-embedding-v1:x";
  auto r = retrieval_search(store(), kSpace, "hello", {query_vec({1, 0}), bad}, 10, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kObsoleteContract);
}

TEST_F(Search, PunctuationQueryUsesVectorsOnly) {
  const auto near = put("a", "t", "alpha ?!");
  const auto far = put("b", "t", "beta ?!");
  activate({{near, doc({1, 0})}, {far, doc({-1, 0})}});
  EXPECT_TRUE(search("?!").hits.empty());
  auto hits = search("?!", {query_vec({0.6, 0.8})}).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chunk_id, near);
  EXPECT_EQ(hits[0].mode, "hybrid");
  EXPECT_EQ(hits[0].keyword_score, 0);
  EXPECT_DOUBLE_EQ(*hits[0].semantic_score, 0.6);
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 60);
}

TEST_F(Search, KeywordScoresPhraseBonusAndFusion) {
  const auto together = put("a", "The Red Fox", "a story");
  const auto apart = put("b", "Fox tales", "a red hen and a fox");
  const auto one_word = put("c", "t", "only red things");
  put("d", "t", "nothing to see");
  auto hits = search("red fox").hits;
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].chunk_id, together);
  EXPECT_DOUBLE_EQ(hits[0].keyword_score, 3);
  EXPECT_DOUBLE_EQ(hits[0].score, 1 + 1.0 / 60);
  EXPECT_EQ(hits[0].mode, "keyword");
  EXPECT_FALSE(hits[0].semantic_score);
  EXPECT_EQ(hits[1].chunk_id, apart);
  EXPECT_DOUBLE_EQ(hits[1].keyword_score, 1);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 61);
  EXPECT_EQ(hits[2].chunk_id, one_word);
  EXPECT_DOUBLE_EQ(hits[2].keyword_score, 0.5);
  EXPECT_DOUBLE_EQ(hits[2].score, 1.0 / 62);
}

TEST_F(Search, BothLegsAddUp) {
  const auto best = put("a", "red fox", "x");
  const auto second = put("b", "t", "red");
  activate({{best, doc({1, 0})}, {second, doc({0.6, 0.8})}});
  auto hits = search("red fox", {query_vec({1, 0})}).hits;
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].chunk_id, best);
  EXPECT_DOUBLE_EQ(hits[0].score, 1 + 2.0 / 60);
  EXPECT_EQ(hits[0].mode, "hybrid");
  EXPECT_DOUBLE_EQ(hits[1].score, 2.0 / 61);
  auto plain = search("fox", {query_vec({1, 0})}).hits;
  EXPECT_DOUBLE_EQ(plain.at(0).score, 1 + 2.0 / 60);  // "fox" occurs whole in "red fox\nx"
}

TEST_F(Search, TiesGoByChunkIdBytes) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(put("s" + std::to_string(i), "t", "same words here"));
  auto hits = search("words").hits;
  ASSERT_EQ(hits.size(), 6u);
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].chunk_id, sorted[i]);
    EXPECT_DOUBLE_EQ(hits[i].score, 1 + 1.0 / (60 + static_cast<double>(i)));
  }
}

TEST_F(Search, LimitsAreClamped) {
  for (int i = 0; i < 60; ++i) put("s" + std::to_string(i), "t", "common word " + std::to_string(i));
  EXPECT_EQ(search("common", {}, 0).hits.size(), 1u);
  EXPECT_EQ(search("common", {}, 80).hits.size(), 50u);
  EXPECT_EQ(search("common", {}, 7).hits.size(), 7u);
}

TEST_F(Search, OnlyTheFirst64TokensReachFullText) {
  std::string query;
  for (int i = 0; i < 70; ++i) query += "w" + std::to_string(i) + " ";
  put("late", "t", "w69 only");
  const auto early = put("early", "t", "w0 only");
  auto hits = search(query).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chunk_id, early);
  EXPECT_DOUBLE_EQ(hits[0].keyword_score, 1.0 / 70);
}

TEST_F(Search, AccentFoldedMatchAloneIsDropped) {
  const auto c = put("a", "t", "un caf\u00e9 noir");
  EXPECT_TRUE(search("cafe").hits.empty());
  activate({{c, doc({1, 0})}});
  auto hits = search("cafe", {query_vec({1, 0})}).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].keyword_score, 0);
  EXPECT_EQ(search("CAF\u00c9").hits.at(0).keyword_score, 3);
}

TEST_F(Search, UnusableStoredVectorsFallBackToWords) {
  const auto other_fp = put("a", "t", "word one");
  const auto other_dims = put("b", "t", "word two");
  const auto code = put("c", "t", "word three");
  const auto short_blob = put("d", "t", "word four");
  const auto zeros = put("e", "t", "word five");
  const auto bad_role = put("f", "t", "word six");
  const auto good = put("g", "t", "word seven");
  const auto gen = *create_generation(store(), kOwner, fp());
  auto raw = [&](const std::string& chunk, const std::string& fingerprint, const std::string& role,
                 const std::string& blob) {
    SQLite::Statement q(index.db(), "INSERT INTO vector_blobs VALUES(?,?,?,?,?)");
    q.bind(1, chunk);
    q.bind(2, gen);
    q.bind(3, fingerprint);
    q.bind(4, role);
    q.bind(5, blob.data(), static_cast<int>(blob.size()));
    q.exec();
  };
  const auto d = doc({1, 0});
  raw(other_fp, unit_vector({1, 0}, TaskRole::retrieval_document, "m2").fingerprint, "retrieval_document",
      encode_vector_blob({1, 0}));
  raw(other_dims, d.fingerprint, "retrieval_document", encode_vector_blob({1, 0, 0}));
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, code, unit_vector({1, 0}, TaskRole::code_document)));
  raw(short_blob, d.fingerprint, "retrieval_document", std::string(10, '\1'));
  raw(zeros, d.fingerprint, "retrieval_document", std::string(8, '\0'));
  raw(bad_role, d.fingerprint, "document", encode_vector_blob({1, 0}));
  ASSERT_TRUE(store_corpus_vector(store(), kOwner, gen, good, d));
  ASSERT_TRUE(finish_generation(store(), kOwner, gen));

  auto hits = search("word", {query_vec({1, 0})}).hits;
  ASSERT_EQ(hits.size(), 7u);
  for (const auto& h : hits) {
    if (h.chunk_id == good) {
      EXPECT_EQ(h.mode, "hybrid");
      EXPECT_NEAR(*h.semantic_score, 1, 1e-12);
    } else {
      EXPECT_EQ(h.mode, "keyword") << h.excerpt;
      EXPECT_FALSE(h.semantic_score) << h.excerpt;
    }
  }
  EXPECT_EQ(hits[0].chunk_id, good);
}

TEST_F(Search, ExcerptWindows) {
  EXPECT_EQ(search_excerpt("x", std::string(480, 'a')), std::string(480, 'a'));
  std::string body = std::string(200, 'a') + "needle" + std::string(275, 'b');  // 481 characters
  auto around = search_excerpt("Needle more", body);
  EXPECT_EQ(around, "\xE2\x80\xA6" + body.substr(1));
  EXPECT_EQ(search_excerpt("absent", body), body.substr(0, 480) + "\xE2\x80\xA6");
  std::string wide = std::string(300, 'a') + "needle";
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
  auto mid = search_excerpt("  needle", wide);
  EXPECT_EQ(mid, "\xE2\x80\xA6" + std::string(100, 'a') + "needle" + [] {
    std::string s;
    for (int i = 0; i < 374; ++i) s += "\xC3\xA9";
    return s;
  }() + "\xE2\x80\xA6");
}

TEST_F(Search, ExcerptAndReferenceInHits) {
  std::string body = std::string(400, 'x') + " target " + std::string(400, 'y');
  index.put(kOwner, "long", "t", body);
  auto hits = search("target").hits;
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].excerpt.substr(0, 3), "\xE2\x80\xA6");
  EXPECT_NE(hits[0].excerpt.find("target"), std::string::npos);
  EXPECT_EQ(hits[0].reference.line_start, 1u);
  const auto json = json::dump(write_record(hits[0]));
  EXPECT_EQ(json.substr(0, 14), "{\"externalId\":");
  EXPECT_NE(json.find("\"semanticScore\":null,\"mode\":\"keyword\",\"contentHash\":"), std::string::npos);
  EXPECT_NE(json.find("\"reference\":{\"uri\":null,"), std::string::npos);
}

TEST_F(Search, OnlySearchableChunksOfVisibleSources) {
  put("p", "t", "shared word", "personal");
  const auto mine = put("m", "t", "shared word");
  put("c", "t", "shared word", "tamsel:acme");
  auto g = index.put("tamsel:beta", "g", "t", "shared word");
  ASSERT_TRUE(set_source_grant(store(), local_owner_space(), g.id, "personal", true));
  ASSERT_TRUE(set_source_grant(store(), local_owner_space(), g.id, kOwner, true));
  auto hidden = *new_source_record(kOwner, SourceKind::fact, "h", "t", "shared word", {}, nullptr);
  hidden.approved = false;
  ASSERT_TRUE(upsert_source(store(), local_owner_space(), hidden));
  // A chunk left from older content of a source is never a candidate.
  index.db().exec("INSERT INTO chunks SELECT 'chk_old',source_id,1,'stale',body,reference FROM chunks WHERE id='" +
                  mine + "'");
  index.db().exec("INSERT INTO chunks_fts(rowid,id,title,body) SELECT rowid,id,'t',body FROM chunks WHERE id='chk_old'");
  auto ids = [&](const MemorySpace& space) {
    std::vector<std::string> out;
    for (const auto& h : search("shared", {}, 50, 25000, space).hits) out.push_back(h.owner);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(kSpace), (std::vector<std::string>{"employee:e1", "tamsel:beta"}));
  EXPECT_EQ(ids(local_owner_space()), (std::vector<std::string>{"employee:e1", "personal", "tamsel:beta"}));
  EXPECT_EQ(ids(*company_recall_scope("acme")), (std::vector<std::string>{"tamsel:acme"}));
}

// What a search read of chunks and vectors is kept for the next one: every
// kind of write must show in the search after it.
TEST_F(Search, EveryWriteShowsInTheNextSearch) {
  using Seen = std::map<std::string, std::optional<double>>;  // chunk id -> semantic score
  const std::vector<EmbeddingVector> q = {query_vec({1, 0})};
  auto seen = [&] {
    Seen out;
    for (const auto& h : search("words", q).hits) out[h.chunk_id] = h.semantic_score;
    return out;
  };
  const auto a = put("a", "t", "alpha words");
  const auto b = put("b", "t", "beta words");
  activate({{a, doc({1, 0})}, {b, doc({0, 1})}});
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b, 0.0}}));

  const auto c = put("c", "t", "gamma words");
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b, 0.0}, {c, std::nullopt}}));

  const auto b2 = put("b", "t", "beta words rewritten");
  ASSERT_NE(b2, b);
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b2, std::nullopt}, {c, std::nullopt}}));

  auto hidden = *new_source_record(kOwner, SourceKind::document, "a", "t", "alpha words", {}, nullptr);
  hidden.approved = false;
  ASSERT_TRUE(upsert_source(store(), local_owner_space(), hidden));
  EXPECT_EQ(seen(), (Seen{{b2, std::nullopt}, {c, std::nullopt}}));
  hidden.approved = true;
  ASSERT_TRUE(upsert_source(store(), local_owner_space(), hidden));
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b2, std::nullopt}, {c, std::nullopt}}));

  // The newest source's row number may be handed to the next one.
  ASSERT_TRUE(delete_source(store(), local_owner_space(), index.put(kOwner, "c", "t", "gamma words").id));
  const auto d = put("d", "t", "delta words");
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b2, std::nullopt}, {d, std::nullopt}}));
  const auto delta = search("delta").hits;
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_EQ(delta[0].excerpt, "delta words");
  EXPECT_EQ(delta[0].title, "t");

  activate({{a, doc({0, 1})}, {b2, doc({1, 0})}, {d, doc({-1, 0})}});
  EXPECT_EQ(seen(), (Seen{{a, 0.0}, {b2, 1.0}, {d, -1.0}}));
  ASSERT_TRUE(roll_back_generation(store(), kOwner));
  EXPECT_EQ(seen(), (Seen{{a, 1.0}, {b2, std::nullopt}, {d, std::nullopt}}));
}

// The local owner sees several owners at once: each one's chunks are scored
// with that owner's active generation, or by words alone without one, and
// the candidate limit counts the chunks of all of them.
TEST_F(Search, EachOwnerScoresWithItsOwnGeneration) {
  std::map<std::string, std::string> owner_of;  // chunk id -> owner
  std::vector<std::pair<std::string, EmbeddingVector>> mine, personal;
  for (int i = 0; i < 3; ++i) {  // owners take turns, so a walk in row order keeps switching
    const auto n = std::to_string(i);
    mine.emplace_back(put("m" + n, "t", "shared words"), doc({1, 0}));
    personal.emplace_back(put("p" + n, "t", "shared words", "personal"), doc({0, 1}));
    owner_of[put("o" + n, "t", "shared words", "employee:e2")] = "employee:e2";
  }
  activate(mine);
  activate(personal, "personal");
  for (const auto& [id, v] : mine) owner_of[id] = kOwner;
  for (const auto& [id, v] : personal) owner_of[id] = "personal";

  const std::vector<EmbeddingVector> q = {query_vec({0.6, 0.8})};
  const auto hits = search("shared", q, 50, 9, local_owner_space()).hits;
  ASSERT_EQ(hits.size(), 9u);
  for (const auto& h : hits) {
    EXPECT_EQ(h.owner, owner_of.at(h.chunk_id));
    if (h.owner == kOwner) {
      EXPECT_DOUBLE_EQ(h.semantic_score.value_or(0), 0.6);
    } else if (h.owner == "personal") {
      EXPECT_DOUBLE_EQ(h.semantic_score.value_or(0), 0.8);
    } else {
      EXPECT_FALSE(h.semantic_score);
      EXPECT_EQ(h.mode, "keyword");
    }
  }
  EXPECT_EQ(search("shared", q, 50, 8, local_owner_space()).notice, std::string(kExactIndexLimit));
}

// Over the candidate limit the search still answers, with full-text matches
// only and the limit's sentence beside them.
TEST_F(Search, CandidateLimitSwitchesToWordsOnly) {
  std::string body;
  while (body.size() < 512 * 999 + 128) body += "filler text ";
  body.resize(512 * 999 + 128);
  body += " rare";
  const auto src = index.put(kOwner, "big", "t", body);
  const auto chunks = index.chunk_ids(src.id);
  ASSERT_EQ(chunks.size(), 1000u);
  activate({});
  const std::vector<EmbeddingVector> v = {query_vec({-1, 0})};

  auto within = search("rare", v, 50, 1000);
  EXPECT_FALSE(within.notice);
  EXPECT_EQ(within.hits.size(), 50u);  // every chunk is a vector hit
  EXPECT_EQ(within.hits.front().chunk_id, chunks.back());

  auto over = search("rare", v, 50, 999);
  ASSERT_TRUE(over.notice);
  EXPECT_EQ(*over.notice, kExactIndexLimit);
  ASSERT_EQ(over.hits.size(), 1u);
  EXPECT_EQ(over.hits[0].chunk_id, chunks.back());
  EXPECT_EQ(over.hits[0].mode, "keyword");
  EXPECT_DOUBLE_EQ(over.hits[0].score, 1 + 1.0 / 60);

  auto tiny = search("filler", {}, 50, 0);
  EXPECT_TRUE(tiny.notice);
  EXPECT_EQ(tiny.hits.size(), 1u);  // at most one full-text match under a limit of 1
  EXPECT_TRUE(search("?!", {}, 50, 999).hits.empty());
}

TEST(SearchText, TokensLowercaseAndLexicalScore) {
  EXPECT_EQ(search_tokens("Hello, w\u00f6rld 42!"), (std::vector<std::string>{"Hello", "w\u00f6rld", "42"}));
  EXPECT_EQ(search_tokens("\u4e2d\u6587 x_y \u00bd"), (std::vector<std::string>{"\u4e2d\u6587", "x", "y", "\u00bd"}));
  EXPECT_EQ(full_lowercase("\u0130STANBUL \u00c9"), "i\u0307stanbul \u00e9");
  EXPECT_DOUBLE_EQ(lexical_score("Red FOX fox", "the red fox fox"), 3);
  EXPECT_DOUBLE_EQ(lexical_score("red  fox", "the red fox"), 1);
  EXPECT_DOUBLE_EQ(lexical_score("red wolf", "the red fox"), 0.5);
  EXPECT_DOUBLE_EQ(lexical_score("?!", "?!"), 0);
}

}  // namespace
}  // namespace cvn::retrieval
