#include "cvn-retrieval/index_store.hpp"

#include <set>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/record.hpp"
#include "cvn-retrieval/generations.hpp"
#include "cvn-retrieval/search.hpp"
#include "support/retrieval_fixture.hpp"

namespace cvn::retrieval {
namespace {

using test::RetrievalIndex;
using test::unit_vector;

std::set<std::string> schema_names(SQLite::Database& db) {
  std::set<std::string> out;
  SQLite::Statement q(db, "SELECT type||':'||name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                          "'chunks_fts_%'");
  while (q.executeStep()) out.insert(q.getColumn(0).getString());
  return out;
}

std::string text_of(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement q(db, sql);
  return q.executeStep() ? q.getColumn(0).getString() : "";
}

// Everything a reader can see in the file, row by row.
std::string dump_rows(SQLite::Database& db) {
  std::string out;
  for (const char* t : {"sources", "grants", "chunks", "generations", "active_generations", "jobs", "vector_blobs"}) {
    SQLite::Statement q(db, std::string("SELECT * FROM ") + t + " ORDER BY 1,2");
    while (q.executeStep()) {
      for (int i = 0; i < q.getColumnCount(); ++i) out += q.getColumn(i).getString() + "|";
      out += "\n";
    }
  }
  SQLite::Statement f(db, "SELECT rowid,id,title,body FROM chunks_fts ORDER BY rowid");
  while (f.executeStep()) out += f.getColumn(0).getString() + f.getColumn(1).getString() + "\n";
  return out + text_of(db, "PRAGMA user_version");
}

TEST(IndexStoreOpen, NewFileHasTheWholeLayout) {
  RetrievalIndex index;
  auto& db = index.db();
  const std::set<std::string> expected = {
      "table:sources",        "table:grants",       "table:chunks",       "table:chunks_fts",
      "trigger:delete_fts",   "table:generations",  "table:active_generations",
      "index:source_owner",   "table:jobs",         "table:vector_blobs", "index:vector_blob_space"};
  auto names = schema_names(db);
  names.erase("table:sqlite_sequence");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(text_of(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text_of(db, "PRAGMA foreign_keys"), "1");
  EXPECT_NE(text_of(db, "SELECT sql FROM sqlite_master WHERE name='chunks_fts'")
                .find("fts5(id UNINDEXED,title,body, tokenize='unicode61 remove_diacritics 2')"),
            std::string::npos);
  EXPECT_NE(text_of(db, "SELECT sql FROM sqlite_master WHERE name='vector_blobs'").find("PRIMARY KEY(chunk_id,generation)"),
            std::string::npos);
}

TEST(IndexStoreOpen, SecondOpenChangesNothing) {
  RetrievalIndex index;
  index.put("personal", "a", "Title", "some body text");
  auto gen = create_generation(index.store(), "personal", "fp");
  ASSERT_TRUE(gen);
  const std::string before = dump_rows(index.db());
  index.reopen();
  EXPECT_EQ(dump_rows(index.db()), before);
}

TEST(IndexStoreOpen, UnusablePathFailsWithTheSystemText) {
  RetrievalIndex index;
  auto s = retrieval_store_open(index.path().parent_path() / "missing-folder" / "index.sqlite3");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("unable to open"), std::string::npos) << s.error();
}

TEST(IndexStoreOpen, DeletingAnActiveGenerationFailsWithTheForeignKeyText) {
  RetrievalIndex index;
  auto gen = create_generation(index.store(), "personal", "fp");
  ASSERT_TRUE(gen);
  ASSERT_TRUE(finish_generation(index.store(), "personal", *gen));
  try {
    index.db().exec("DELETE FROM generations WHERE id=" + std::to_string(*gen));
    FAIL() << "deleted an active generation";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
}

// A file as the previous layout left it: vectors as JSON rows, version 1,
// full-text rows deleted by id.
void make_version_one(RetrievalIndex& index, const std::vector<std::tuple<std::string, std::int64_t, std::string>>& rows,
                      bool with_embedding_column = true) {
  auto& db = index.db();
  db.exec(with_embedding_column ? "CREATE TABLE vectors(chunk_id TEXT,generation INTEGER,embedding TEXT)"
                                : "CREATE TABLE vectors(chunk_id TEXT,generation INTEGER,data BLOB)");
  for (const auto& [chunk, gen, embedding] : rows) {
    SQLite::Statement q(db, with_embedding_column ? "INSERT INTO vectors VALUES(?,?,?)"
                                                  : "INSERT INTO vectors(chunk_id,generation) VALUES(?,?)");
    q.bind(1, chunk);
    q.bind(2, gen);
    if (with_embedding_column) q.bind(3, embedding);
    q.exec();
  }
  db.exec("PRAGMA user_version=1");
}

TEST(IndexStoreMigration, CopiesValidOldVectorsAndKeepsTheOldTable) {
  RetrievalIndex index;
  auto src = index.put("personal", "a", "Title", "hello world");
  const auto chunk = index.chunk_ids(src.id).at(0);
  auto gen = create_generation(index.store(), "personal", "fp");
  ASSERT_TRUE(gen);
  const auto valid = json::dump(write_record(unit_vector({0.6, 0.8, 0.0}, TaskRole::retrieval_document)));
  make_version_one(index, {{chunk, *gen, valid},
                           {chunk, *gen + 1, valid},            // generation that does not exist
                           {"chk_gone", *gen, valid},           // chunk that does not exist
                           {chunk, *gen, "{\"values\":[1,2]}"},  // malformed
                           {chunk, *gen, "not json"}});
  index.reopen();
  auto& db = index.db();
  EXPECT_EQ(text_of(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 1);
  EXPECT_EQ(index.count("SELECT length(data) FROM vector_blobs"), 12);
  EXPECT_EQ(text_of(db, "SELECT role FROM vector_blobs"), "retrieval_document");
  EXPECT_EQ(index.count("SELECT count(*) FROM vectors"), 5);
  SQLite::Statement q(db, "SELECT data FROM vector_blobs");
  ASSERT_TRUE(q.executeStep());
  auto values = decode_vector_blob(q.getColumn(0).getBlob(), 12);
  ASSERT_TRUE(values);
  EXPECT_FLOAT_EQ(static_cast<float>((*values)[0]), 0.6f);
  EXPECT_FLOAT_EQ(static_cast<float>((*values)[1]), 0.8f);
}

TEST(IndexStoreMigration, WithoutEmbeddingColumnOnlySetsTheVersion) {
  RetrievalIndex index;
  make_version_one(index, {{"chk_x", 1, ""}}, false);
  index.reopen();
  EXPECT_EQ(text_of(index.db(), "PRAGMA user_version"), "2");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 0);
}

TEST(IndexStoreMigration, NewerVersionIsNotMigrated) {
  RetrievalIndex index;
  auto src = index.put("personal", "a", "Title", "hello world");
  auto gen = create_generation(index.store(), "personal", "fp");
  ASSERT_TRUE(gen);
  const auto valid = json::dump(write_record(unit_vector({1.0, 0.0}, TaskRole::retrieval_document)));
  make_version_one(index, {{index.chunk_ids(src.id).at(0), *gen, valid}});
  index.db().exec("PRAGMA user_version=3");
  index.reopen();
  EXPECT_EQ(text_of(index.db(), "PRAGMA user_version"), "3");
  EXPECT_EQ(index.count("SELECT count(*) FROM vector_blobs"), 0);
}

TEST(IndexStoreOldTrigger, ConvertsOnOpenAndSearchesAlike) {
  RetrievalIndex index;
  auto a = index.put("personal", "a", "Red fox", "The quick red fox jumps");
  index.put("personal", "b", "Dogs", "A lazy dog sleeps near the fox");
  // The previous writer put full-text rows under rowids of their own and
  // deleted them by id.
  auto& db = index.db();
  db.exec("DROP TRIGGER delete_fts");
  db.exec("CREATE TRIGGER delete_fts AFTER DELETE ON chunks BEGIN DELETE FROM chunks_fts WHERE id=old.id; END");
  db.exec("CREATE TEMP TABLE keep AS SELECT id,title,body FROM chunks_fts");
  db.exec("DELETE FROM chunks_fts");
  db.exec("INSERT INTO chunks_fts(rowid,id,title,body) SELECT 1000+rowid,id,title,body FROM keep");
  auto before = retrieval_search(index.store(), personal_memory_space(), "red fox", {}, 10, 100);
  ASSERT_TRUE(before) << before.error();

  index.reopen();
  EXPECT_NE(text_of(index.db(), "SELECT sql FROM sqlite_master WHERE name='delete_fts'").find("rowid=old.rowid"),
            std::string::npos);
  EXPECT_EQ(index.count("SELECT count(*) FROM chunks_fts f JOIN chunks c ON c.rowid=f.rowid AND c.id=f.id"),
            index.count("SELECT count(*) FROM chunks"));
  EXPECT_EQ(text_of(index.db(), "PRAGMA user_version"), "2");
  auto after = retrieval_search(index.store(), personal_memory_space(), "red fox", {}, 10, 100);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->hits.size(), before->hits.size());
  for (std::size_t i = 0; i < after->hits.size(); ++i) {
    EXPECT_EQ(after->hits[i].chunk_id, before->hits[i].chunk_id);
    EXPECT_EQ(after->hits[i].score, before->hits[i].score);
  }
  // The new trigger removes the rows it now finds by rowid.
  ASSERT_TRUE(delete_source(index.store(), local_owner_space(), a.id));
  EXPECT_EQ(index.count("SELECT count(*) FROM chunks_fts"), index.count("SELECT count(*) FROM chunks"));
}

TEST(VectorBlob, LittleEndianFloatsAndBadLengths) {
  const auto blob = encode_vector_blob({1.0, -2.5});
  ASSERT_EQ(blob.size(), 8u);
  EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(blob.substr(4, 4), std::string("\x00\x00\x20\xc0", 4));
  EXPECT_EQ(decode_vector_blob(blob.data(), blob.size()), (std::vector<double>{1.0, -2.5}));
  EXPECT_FALSE(decode_vector_blob(blob.data(), 0));
  EXPECT_FALSE(decode_vector_blob(blob.data(), 7));
  for (auto role : {TaskRole::retrieval_query, TaskRole::retrieval_document, TaskRole::code_query,
                    TaskRole::code_document, TaskRole::similarity})
    EXPECT_EQ(task_role_from_name(task_role_name(role)), role);
  EXPECT_EQ(task_role_name(TaskRole::code_document), "code_document");
  EXPECT_FALSE(task_role_from_name("query"));
}

}  // namespace
}  // namespace cvn::retrieval
