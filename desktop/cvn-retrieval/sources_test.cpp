#include "cvn-retrieval/sources.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "cvn-retrieval/file_digest.hpp"
#include "cvn-retrieval/generations.hpp"
#include "support/retrieval_fixture.hpp"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;
using test::RetrievalIndex;
using test::unit_vector;

TEST(SourceRecordMaking, IdsAndHashesAreByteExact) {
  SourceRef ref;
  ref.uri = "file:///a";
  ref.page = 3;
  auto r = new_source_record("employee:e1", SourceKind::webpage, "ext-1", "T\"itle", "B\u00e9\n", ref,
                             bj::value{{"k", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "src_" + sha256_hex(std::string("employee:e1\0\"webpage\"\0ext-1", 27)));
  EXPECT_EQ(r->content_hash,
            sha256_hex("[\"T\\\"itle\",\"B\u00e9\\n\",{\"uri\":\"file:///a\",\"assetId\":null,\"workflowId\":null,"
                       "\"toolName\":null,\"page\":3,\"startMs\":null,\"endMs\":null,\"lineStart\":null,"
                       "\"lineEnd\":null}]"));
  EXPECT_FALSE(r->remote_reasoning);
  EXPECT_TRUE(r->approved);
  EXPECT_EQ(r->original, (bj::value{{"k", 1}}));
}

TEST(SourceRecordMaking, RefusesMissingIdAndOversizedBody) {
  for (const auto& [external_id, size, ok] : std::vector<std::tuple<std::string, std::size_t, bool>>{
           {"x", kMaxSourceBody, true}, {"x", kMaxSourceBody + 1, false}, {"", 1, false}, {"x", 0, true}}) {
    auto r = new_source_record("personal", SourceKind::fact, external_id, "t", std::string(size, 'a'), {}, nullptr);
    EXPECT_EQ(bool(r), ok) << size;
    if (!r) {
      EXPECT_EQ(r.error(), kBadSourceRecord);
    }
  }
}

TEST(SourceKinds, StoredAsQuotedNamesAndReadStrictly) {
  EXPECT_EQ(source_kind_json(SourceKind::studio_transcript), "\"studio_transcript\"");
  EXPECT_EQ(*parse_source_kind("\"tamsel_output\""), SourceKind::tamsel_output);
  EXPECT_FALSE(parse_source_kind("\"note\""));
  EXPECT_FALSE(parse_source_kind("tamsel_output"));
  auto ref = parse_source_ref("{\"page\":2,\"other\":true}");
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->page, 2u);
  EXPECT_FALSE(ref->uri);
}

TEST(Chunking, PiecesByUtf8Bytes) {
  auto ascii = split_into_chunks(std::string(1000, 'a'));
  ASSERT_EQ(ascii.size(), 2u);
  EXPECT_EQ(ascii[0].start_char, 0u);
  EXPECT_EQ(ascii[0].text.size(), 640u);
  EXPECT_EQ(ascii[1].start_char, 512u);
  EXPECT_EQ(ascii[1].text.size(), 488u);

  EXPECT_TRUE(split_into_chunks("").empty());
  ASSERT_EQ(split_into_chunks(std::string(640, 'b')).size(), 1u);
  EXPECT_EQ(split_into_chunks(std::string(641, 'b')).size(), 2u);

  std::string euros;
  for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
  auto pieces = split_into_chunks(euros);
  ASSERT_GT(pieces.size(), 1u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    EXPECT_EQ(p.text.size() % 3, 0u);
    EXPECT_LE(p.text.size() / 3, 213u);
    EXPECT_EQ(p.start_byte, p.start_char * 3);
    EXPECT_EQ(euros.compare(p.start_byte, p.text.size(), p.text), 0);
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(p.text.size() / 3, 213u);
      // 42 characters (126 bytes) shared with the next piece.
      EXPECT_EQ(pieces[i + 1].start_char, p.start_char + 213 - 42);
    } else {
      EXPECT_EQ(p.start_byte + p.text.size(), euros.size());
    }
  }
}

TEST(Chunking, MixedWidthsNeverSplitACharacter) {
  std::string body;
  for (int i = 0; i < 700; ++i) body += (i % 3 == 0) ? "\xF0\x9F\x98\x80" : (i % 3 == 1 ? "x" : "\xC3\xA9");
  std::size_t prev_end = 0;
  for (const auto& p : split_into_chunks(body)) {
    EXPECT_LE(p.text.size(), 640u);
    EXPECT_TRUE(common::is_valid_utf8(p.text));
    EXPECT_LE(p.start_byte, prev_end);
    prev_end = p.start_byte + p.text.size();
  }
  EXPECT_EQ(prev_end, body.size());
}

TEST(SourceWriting, UnchangedContentApprovalAndRewrite) {
  RetrievalIndex index;
  auto& store = index.store();
  const MemorySpace local = local_owner_space();
  auto r = *new_source_record("personal", SourceKind::document, "doc", "Title", std::string(1000, 'a'), {}, 1);
  EXPECT_EQ(*upsert_source(store, local, r), true);
  const auto first_chunks = index.chunk_ids(r.id);
  ASSERT_EQ(first_chunks.size(), 2u);
  ASSERT_TRUE(set_source_grant(store, local, r.id, "employee:e1", true));
  ASSERT_TRUE(set_remote_reasoning(store, local, r.id, true));
  auto gen = *create_generation(store, "personal", "fp");
  index.db().exec("INSERT INTO vector_blobs SELECT id," + std::to_string(gen) + ",'f','retrieval_document',x'0000803f' FROM chunks");

  r.original = 2;
  EXPECT_EQ(*upsert_source(store, local, r), false);
  EXPECT_EQ(index.chunk_ids(r.id), first_chunks);
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 2);
  EXPECT_EQ((*get_source(store, local, r.id))->original, bj::value(2));

  r.approved = false;
  EXPECT_EQ(*upsert_source(store, local, r), true);
  EXPECT_EQ(list_sources(store, local)->at(0).status, "excluded");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 2);

  auto changed = *new_source_record("personal", SourceKind::document, "doc", "Title", "new body", {}, 1);
  EXPECT_EQ(*upsert_source(store, local, changed), true);
  const auto new_chunks = index.chunk_ids(r.id);
  ASSERT_EQ(new_chunks.size(), 1u);
  EXPECT_NE(new_chunks[0], first_chunks[0]);
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 0);
  EXPECT_EQ(index.count("SELECT count(*) FROM chunks_fts"), 1);
  auto back = *get_source(store, local, r.id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->remote_reasoning);
  EXPECT_TRUE(back->approved);
  EXPECT_EQ(back->body, "new body");
  EXPECT_EQ(*list_source_grants(store, local, r.id), std::vector<std::string>{"employee:e1"});
  EXPECT_EQ(list_sources(store, local)->at(0).status, "keyword");
}

TEST(SourceWriting, ScopeAndOwnershipRefusalsWriteNothing) {
  RetrievalIndex index;
  auto& store = index.store();
  const MemorySpace emp{"employee:e1", {}, false};
  auto mine = *new_source_record("employee:e1", SourceKind::fact, "f", "t", "b", {}, nullptr);
  auto theirs = *new_source_record("employee:e2", SourceKind::fact, "f", "t", "b", {}, nullptr);
  EXPECT_EQ(upsert_source(store, emp, theirs).error(), kForeignScopeWrite);
  EXPECT_EQ(*upsert_source(store, emp, mine), true);
  auto moved = mine;
  moved.owner = "employee:e2";
  moved.body = "other";
  EXPECT_EQ(upsert_source(store, local_owner_space(), moved).error(), kOwnershipImmutable);
  EXPECT_EQ((*get_source(store, emp, mine.id))->body, "b");
  EXPECT_EQ(index.count("SELECT count(*) FROM sources"), 1);
}

TEST(SourceWriting, LineRangesPerChunkUnlessPagedOrTimed) {
  RetrievalIndex index;
  std::string body;
  for (int i = 0; i < 100; ++i) body += "line " + std::to_string(i) + " of the text\n";
  auto chunk_refs = [&](const SourceRecord& r) {
    std::vector<SourceRef> out;
    SQLite::Statement q(index.db(), "SELECT reference FROM chunks WHERE source_id=? ORDER BY ordinal");
    q.bind(1, r.id);
    while (q.executeStep()) out.push_back(*parse_source_ref(q.getColumn(0).getString()));
    return out;
  };
  auto plain = chunk_refs(index.put("personal", "plain", "t", body));
  ASSERT_GT(plain.size(), 2u);
  EXPECT_EQ(plain[0].line_start, 1u);
  const auto pieces = split_into_chunks(body);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto before = std::count(body.begin(), body.begin() + static_cast<long>(pieces[i].start_byte), '\n');
    EXPECT_EQ(plain[i].line_start, 1u + before);
    EXPECT_EQ(*plain[i].line_end, *plain[i].line_start + std::count(pieces[i].text.begin(), pieces[i].text.end(), '\n'));
  }
  SourceRef paged;
  paged.page = 4;
  paged.line_start = 7;
  paged.line_end = 9;
  for (const auto& ref : chunk_refs(index.put("personal", "paged", "t", body, paged))) EXPECT_EQ(ref, paged);
  SourceRef timed;
  timed.start_ms = 10;
  for (const auto& ref : chunk_refs(index.put("personal", "timed", "t", body, timed))) EXPECT_EQ(ref, timed);
}

// Who sees what: lists go by rule 2 (company sources left out of the local
// owner's lists), single lookups by rule 1.
TEST(SourceVisibility, Matrix) {
  RetrievalIndex index;
  auto& store = index.store();
  const auto personal = index.put("personal", "p", "t", "b");
  const auto employee = index.put("employee:e1", "e", "t", "b");
  const auto other_employee = index.put("employee:e2", "o", "t", "b");
  const auto company = index.put("tamsel:acme", "c", "t", "b");
  const auto granted_company = index.put("tamsel:beta", "g", "t", "b");
  const auto external = index.put("external:bot", "x", "t", "b");
  ASSERT_TRUE(set_source_grant(store, local_owner_space(), granted_company.id, "personal", true));
  ASSERT_TRUE(set_source_grant(store, local_owner_space(), other_employee.id, "team-7", true));

  struct Case {
    const char* who;
    MemorySpace space;
    std::vector<std::string> listed;
    std::vector<std::string> reachable;
  };
  const std::vector<Case> cases = {
      {"local owner", local_owner_space(),
       {personal.id, employee.id, other_employee.id, granted_company.id, external.id},
       {personal.id, employee.id, other_employee.id, company.id, granted_company.id, external.id}},
      {"personal", personal_memory_space(), {personal.id, granted_company.id}, {personal.id, granted_company.id}},
      {"employee", MemorySpace{"employee:e1", {}, false}, {employee.id}, {employee.id}},
      {"employee in team", MemorySpace{"employee:e1", {"team-7"}, false},
       {employee.id, other_employee.id},
       {employee.id, other_employee.id}},
      {"company", *company_recall_scope("acme"), {company.id}, {company.id}},
  };
  for (const auto& c : cases) {
    auto listed = list_sources(store, c.space);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& s : *listed) ids.push_back(s.id);
    auto want = c.listed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want) << c.who;
    for (const auto* s : {&personal, &employee, &other_employee, &company, &granted_company, &external}) {
      const bool reachable = std::find(c.reachable.begin(), c.reachable.end(), s->id) != c.reachable.end();
      EXPECT_EQ(*source_visible(store, c.space, s->id), reachable) << c.who << " " << s->owner;
      EXPECT_EQ(get_source(store, c.space, s->id)->has_value(), reachable) << c.who << " " << s->owner;
    }
  }
}

TEST(SourceDeletion, RulesAndNothingLeftBehind) {
  RetrievalIndex index;
  auto& store = index.store();
  const auto theirs = index.put("employee:e2", "o", "t", std::string(900, 'z'));
  const auto mine = index.put("employee:e1", "m", "t", "b");
  ASSERT_TRUE(set_source_grant(store, local_owner_space(), theirs.id, "employee:e1", true));
  const MemorySpace emp{"employee:e1", {}, false};
  EXPECT_EQ(delete_source(store, emp, theirs.id).error(), kOnlyOwnerDeletes);
  EXPECT_EQ(delete_source(store, emp, "src_missing").error(), kOnlyOwnerDeletes);
  EXPECT_TRUE(delete_source(store, emp, mine.id));
  EXPECT_TRUE(delete_source(store, local_owner_space(), "src_missing"));

  auto gen = *create_generation(store, "employee:e2", "fp");
  index.db().exec("INSERT INTO vector_blobs SELECT id," + std::to_string(gen) +
                  ",'f','retrieval_document',x'0000803f' FROM chunks");
  ASSERT_GT(index.count("SELECT count(*) FROM chunks"), 1);
  EXPECT_TRUE(delete_source(store, local_owner_space(), theirs.id));
  for (const char* t : {"sources", "grants", "chunks", "chunks_fts", "vector_blobs"})
    EXPECT_EQ(index.count(std::string("SELECT count(*) FROM ") + t), 0) << t;
}

TEST(SourceSharing, GrantsAndRemoteReasoning) {
  RetrievalIndex index;
  auto& store = index.store();
  const auto s = index.put("employee:e1", "a", "t", "b");
  const MemorySpace emp{"employee:e1", {}, false};
  EXPECT_EQ(set_source_grant(store, emp, s.id, "x", true).error(), kOnlyLocalOwnerShares);
  EXPECT_EQ(set_source_grant(store, local_owner_space(), "src_missing", "x", true).error(), kSourceUnavailable);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(set_source_grant(store, local_owner_space(), s.id, "zeta", true));
  ASSERT_TRUE(set_source_grant(store, local_owner_space(), s.id, "alpha", true));
  EXPECT_TRUE(set_source_grant(store, local_owner_space(), s.id, "never", false));
  EXPECT_EQ(*list_source_grants(store, emp, s.id), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(list_source_grants(store, personal_memory_space(), s.id).error(), kSourceUnavailable);
  ASSERT_TRUE(set_source_grant(store, local_owner_space(), s.id, "zeta", false));
  EXPECT_EQ(*list_source_grants(store, emp, s.id), (std::vector<std::string>{"alpha"}));

  EXPECT_EQ(set_remote_reasoning(store, emp, s.id, true).error(), kOnlyLocalOwnerRemote);
  EXPECT_TRUE(set_remote_reasoning(store, local_owner_space(), "src_missing", true));
  ASSERT_TRUE(set_remote_reasoning(store, local_owner_space(), s.id, true));
  EXPECT_TRUE((*get_source(store, emp, s.id))->remote_reasoning);
}

TEST(SourceInventory, OwnerSourcesWithChunkCounts) {
  RetrievalIndex index;
  auto& store = index.store();
  auto r = *new_source_record("employee:e1", SourceKind::skill, "s1", "t", std::string(1000, 'q'), {},
                              bj::value{{"keep", bj::array{1, "two"}}});
  ASSERT_TRUE(upsert_source(store, local_owner_space(), r));
  index.put("employee:e1", "empty", "t", "");
  index.put("employee:e2", "other", "t", "b");
  auto inv = list_owner_sources(store, "employee:e1");
  ASSERT_TRUE(inv) << inv.error();
  ASSERT_EQ(inv->size(), 2u);
  for (const auto& e : *inv) {
    if (e.external_id == "s1") {
      EXPECT_EQ(e.chunk_count, 2u);
      EXPECT_EQ(e.original, r.original);
      EXPECT_EQ(e.content_hash, r.content_hash);
    } else {
      EXPECT_EQ(e.chunk_count, 0u);
    }
  }
  EXPECT_LT(inv->at(0).id, inv->at(1).id);
}

TEST(SourceBacklog, CountsAndListsChunksWithoutVectors) {
  RetrievalIndex index;
  auto& store = index.store();
  const auto a = index.put("employee:e1", "a", "Alpha", std::string(1000, 'a'), {}, SourceKind::code);
  auto hidden = *new_source_record("employee:e1", SourceKind::fact, "h", "t", "hidden", {}, nullptr);
  hidden.approved = false;
  ASSERT_TRUE(upsert_source(store, local_owner_space(), hidden));
  index.put("employee:e2", "b", "t", "other owner");
  const auto gen =
      *create_generation(store, "employee:e1", generation_fingerprint(test::small_space(2, TaskRole::retrieval_document)));
  const auto foreign = *create_generation(store, "employee:e2", "fp");

  EXPECT_EQ(*count_unembedded_chunks(store, gen, "employee:e1"), 2u);
  EXPECT_EQ(*count_unembedded_chunks(store, foreign, "employee:e1"), 0u);
  EXPECT_EQ(*count_unembedded_chunks(store, gen + 100, "employee:e1"), 0u);
  EXPECT_TRUE(list_unembedded_chunks(store, foreign, "employee:e1", 10)->empty());

  auto all = *list_unembedded_chunks(store, gen, "employee:e1", UINT64_MAX);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_LT(all[0].id, all[1].id);
  EXPECT_EQ(all[0].title, "Alpha");
  EXPECT_EQ(all[0].kind, SourceKind::code);
  auto one = *list_unembedded_chunks(store, gen, "employee:e1", 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, all[0].id);

  const auto v = unit_vector({1.0, 0.0}, TaskRole::retrieval_document);
  ASSERT_TRUE(store_corpus_vector(store, "employee:e1", gen, all[0].id, v));
  EXPECT_EQ(*count_unembedded_chunks(store, gen, "employee:e1"), 1u);
  EXPECT_EQ(list_unembedded_chunks(store, gen, "employee:e1", 5)->at(0).id, all[1].id);
  (void)a;
}

}  // namespace
}  // namespace cvn::retrieval
