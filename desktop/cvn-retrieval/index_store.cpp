#include "cvn-retrieval/index_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "common/record.hpp"

namespace cvn::retrieval {
namespace {

static_assert(std::endian::native == std::endian::little, "vector blobs are read and written as native floats");

// Full-text rows live under their chunk's rowid, so the trigger deletes by
// rowid instead of scanning the unindexed `id` column for every chunk.
constexpr const char* kDeleteFtsTrigger =
    "CREATE TRIGGER IF NOT EXISTS delete_fts AFTER DELETE ON chunks BEGIN "
    "DELETE FROM chunks_fts WHERE rowid=old.rowid AND id=old.id; END";

constexpr const char* kFirstScript =
    "PRAGMA foreign_keys=ON;"
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS sources(id TEXT PRIMARY KEY,owner TEXT NOT NULL,kind TEXT NOT NULL,"
    "external_id TEXT NOT NULL,title TEXT NOT NULL,content_hash TEXT NOT NULL,body TEXT NOT NULL,"
    "reference TEXT NOT NULL,original TEXT NOT NULL,remote_reasoning INTEGER NOT NULL DEFAULT 0,"
    "approved INTEGER NOT NULL DEFAULT 1,UNIQUE(owner,kind,external_id));"
    "CREATE TABLE IF NOT EXISTS grants(source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,"
    "principal TEXT NOT NULL,PRIMARY KEY(source_id,principal));"
    "CREATE TABLE IF NOT EXISTS chunks(id TEXT PRIMARY KEY,source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE "
    "CASCADE,ordinal INTEGER NOT NULL,content_hash TEXT NOT NULL,body TEXT NOT NULL,reference TEXT NOT NULL,"
    "UNIQUE(source_id,content_hash,ordinal));"
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(id UNINDEXED,title,body, tokenize='unicode61 "
    "remove_diacritics 2');";

constexpr const char* kFirstScriptRest =
    "CREATE TABLE IF NOT EXISTS generations(id INTEGER PRIMARY KEY AUTOINCREMENT,owner TEXT NOT NULL,"
    "fingerprint TEXT NOT NULL,state TEXT NOT NULL DEFAULT 'staging');"
    "CREATE TABLE IF NOT EXISTS active_generations(owner TEXT PRIMARY KEY,generation INTEGER NOT NULL REFERENCES "
    "generations(id));"
    "CREATE INDEX IF NOT EXISTS source_owner ON sources(owner);"
    "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY,owner TEXT NOT NULL,generation INTEGER,state TEXT NOT NULL,"
    "done INTEGER NOT NULL DEFAULT 0,total INTEGER NOT NULL DEFAULT 0,error TEXT NOT NULL DEFAULT '',"
    "cursor TEXT NOT NULL DEFAULT '');";

constexpr const char* kSecondScript =
    "CREATE TABLE IF NOT EXISTS vector_blobs(chunk_id TEXT NOT NULL REFERENCES chunks(id) ON DELETE CASCADE,"
    "generation INTEGER NOT NULL REFERENCES generations(id) ON DELETE CASCADE,fingerprint TEXT NOT NULL,"
    "role TEXT NOT NULL,data BLOB NOT NULL,PRIMARY KEY(chunk_id,generation));"
    "CREATE INDEX IF NOT EXISTS vector_blob_space ON vector_blobs(fingerprint,generation);";

// Files written before full-text rows followed their chunk's rowid carry a
// trigger that deletes by id: replace it and put every full-text row under
// its chunk's rowid, all at once.
void convert_old_trigger(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE type='trigger' AND name='delete_fts'");
  if (!q.executeStep()) return;
  const std::string sql = q.getColumn(0).getString();
  if (sql.find("rowid=old.rowid") != std::string::npos) return;
  q.reset();
  WriteTransaction tx(db);
  db.exec("DROP TRIGGER delete_fts");
  db.exec(kDeleteFtsTrigger);
  db.exec("DELETE FROM chunks_fts");
  db.exec(
      "INSERT INTO chunks_fts(rowid,id,title,body) SELECT c.rowid,c.id,s.title,c.body FROM chunks c "
      "JOIN sources s ON s.id=c.source_id");
  tx.commit();
}

void migrate_old_vectors(SQLite::Database& db) {
  WriteTransaction tx(db);
  bool has_old = false;
  {
    SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('vectors') WHERE name='embedding')");
    q.executeStep();
    has_old = q.getColumn(0).getInt() != 0;
  }
  if (has_old) {
    SQLite::Statement rows(db, "SELECT chunk_id,generation,embedding FROM vectors");
    // A row whose chunk or generation is gone is skipped like an invalid
    // one: it could never be written, and would keep the file from opening.
    SQLite::Statement insert(db,
                             "INSERT OR IGNORE INTO vector_blobs(chunk_id,generation,fingerprint,role,data) "
                             "SELECT ?1,?2,?3,?4,?5 WHERE EXISTS(SELECT 1 FROM chunks WHERE id=?1) "
                             "AND EXISTS(SELECT 1 FROM generations WHERE id=?2)");
    while (rows.executeStep()) {
      const auto chunk = rows.getColumn(0);
      const auto generation = rows.getColumn(1);
      const auto embedding = rows.getColumn(2);
      if (chunk.getType() != SQLITE_TEXT || generation.getType() != SQLITE_INTEGER ||
          embedding.getType() != SQLITE_TEXT)
        throw std::runtime_error("datatype mismatch");
      auto vector = read_record_text<EmbeddingVector>(embedding.getString());
      if (!vector || !validate_stored_vector(*vector)) continue;
      const std::string blob = encode_vector_blob(vector->values);
      insert.reset();
      insert.clearBindings();
      insert.bind(1, chunk.getString());
      insert.bind(2, generation.getInt64());
      insert.bind(3, vector->fingerprint);
      insert.bind(4, task_role_name(vector->role));
      insert.bind(5, blob.data(), static_cast<int>(blob.size()));
      insert.exec();
    }
  }
  db.exec("PRAGMA user_version=2;");
  tx.commit();
}

}  // namespace

Result<std::unique_ptr<IndexStore>> retrieval_store_open(const std::filesystem::path& path) {
  return store_call([&]() -> Result<std::unique_ptr<IndexStore>> {
    // The caller serialises every use, so SQLite's own mutex is left out.
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        5000);
    db.exec(join_sql({kFirstScript, kDeleteFtsTrigger, ";", kFirstScriptRest}));
    // A search walks every visible chunk: keep those pages in this
    // connection's cache instead of reading them from the file each time.
    db.exec("PRAGMA cache_size=-65536");
    db.exec(kSecondScript);
    convert_old_trigger(db);
    std::int64_t version = 0;
    {
      SQLite::Statement q(db, "PRAGMA user_version");
      q.executeStep();
      version = q.getColumn(0).getInt64();
    }
    if (version < 2) migrate_old_vectors(db);
    return std::make_unique<IndexStore>(std::move(db));
  });
}

std::pair<std::uint32_t, std::uint32_t> ChunkDirectory::range(std::int64_t source, std::string_view content_hash,
                                                              std::size_t& hint) const {
  auto at = contents.begin() + static_cast<std::ptrdiff_t>(std::min(hint, contents.size()));
  if (at == contents.end() || at->source != source)
    at = std::lower_bound(contents.begin(), contents.end(), source,
                          [](const Content& c, std::int64_t rowid) { return c.source < rowid; });
  for (; at != contents.end() && at->source == source; ++at)
    if (at->content_hash == content_hash) {
      hint = static_cast<std::size_t>(at - contents.begin()) + 1;
      return {at->begin, at->end};
    }
  return {0, 0};
}

Result<const ChunkDirectory*> IndexStore::chunk_directory() {
  if (directory_) return directory_.get();
  return store_call([&]() -> Result<const ChunkDirectory*> {
    auto loaded = std::make_unique<ChunkDirectory>();
    SQLite::Statement q(db_,
                        "SELECT s.rowid,c.content_hash,c.id FROM sources s JOIN chunks c ON c.source_id=s.id "
                        "ORDER BY s.rowid,c.content_hash,c.ordinal");
    while (q.executeStep()) {
      const auto slot = static_cast<std::uint32_t>(loaded->chunk_ids.size());
      const std::int64_t source = q.getColumn(0).getInt64();
      const std::string_view hash(q.getColumn(1).getText(), static_cast<std::size_t>(q.getColumn(1).getBytes()));
      auto& contents = loaded->contents;
      if (contents.empty() || contents.back().source != source || contents.back().content_hash != hash)
        contents.push_back({source, std::string(hash), slot, slot});
      ++contents.back().end;
      loaded->chunk_ids.push_back(q.getColumn(2).getString());
    }
    loaded->slots.reserve(loaded->chunk_ids.size());
    for (std::uint32_t i = 0; i < loaded->chunk_ids.size(); ++i) loaded->slots.emplace(loaded->chunk_ids[i], i);
    directory_ = std::move(loaded);
    return directory_.get();
  });
}

Result<const GenerationVectors*> IndexStore::generation_vectors(std::int64_t generation) {
  if (auto it = vectors_.find(generation); it != vectors_.end()) return it->second.get();
  auto directory = chunk_directory();
  if (!directory) return fail(std::move(directory).error());
  return store_call([&]() -> Result<const GenerationVectors*> {
    auto loaded = std::make_unique<GenerationVectors>();
    {
      SQLite::Statement size(db_, "SELECT sum(length(data)) FROM vector_blobs WHERE generation=?");
      size.bind(1, generation);
      if (size.executeStep()) loaded->values.reserve(static_cast<std::size_t>(size.getColumn(0).getInt64() / 4));
    }
    SQLite::Statement q(db_, "SELECT chunk_id,fingerprint,role,data FROM vector_blobs WHERE generation=?");
    q.bind(1, generation);
    while (q.executeStep()) {
      const auto fingerprint = q.getColumn(1);
      const auto role_text = q.getColumn(2);
      const auto data = q.getColumn(3);
      if (fingerprint.isNull() || role_text.isNull() || data.isNull()) continue;
      const auto role = task_role_from_name(role_text.getString());
      if (!role) continue;
      const std::string_view chunk(q.getColumn(0).getText(), static_cast<std::size_t>(q.getColumn(0).getBytes()));
      const auto slot = (*directory)->slots.find(chunk);
      if (slot == (*directory)->slots.end()) continue;
      auto values = decode_vector_blob(data.getBlob(), static_cast<std::size_t>(data.getBytes()));
      if (!values || !normalize_embedding(*values)) continue;
      const std::string fp = fingerprint.getString();
      auto known = std::find(loaded->fingerprints.begin(), loaded->fingerprints.end(), fp);
      if (known == loaded->fingerprints.end()) known = loaded->fingerprints.insert(known, fp);
      loaded->entries.push_back({slot->second, static_cast<std::uint32_t>(known - loaded->fingerprints.begin()), *role,
                                 static_cast<std::uint32_t>(values->size()), loaded->values.size()});
      loaded->values.insert(loaded->values.end(), values->begin(), values->end());
    }
    auto* raw = loaded.get();
    vectors_[generation] = std::move(loaded);
    return raw;
  });
}

std::string encode_vector_blob(const std::vector<double>& values) {
  std::string out(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float f = static_cast<float>(values[i]);
    std::memcpy(out.data() + i * 4, &f, 4);
  }
  return out;
}

std::optional<std::vector<double>> decode_vector_blob(const void* data, std::size_t bytes) {
  if (bytes == 0 || bytes % 4 != 0 || data == nullptr) return std::nullopt;
  std::vector<double> out(bytes / 4);
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f;
    std::memcpy(&f, p + i * 4, 4);
    out[i] = f;
  }
  return out;
}

std::string task_role_name(TaskRole role) {
  const auto& t = enum_table<TaskRole>;
  for (std::size_t i = 0; i < t.values.size(); ++i)
    if (t.values[i] == role) return std::string(t.names[i]);
  return {};
}

std::optional<TaskRole> task_role_from_name(std::string_view name) {
  const auto& t = enum_table<TaskRole>;
  for (std::size_t i = 0; i < t.values.size(); ++i)
    if (t.names[i] == name) return t.values[i];
  return std::nullopt;
}

std::string join_sql(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

WriteTransaction::WriteTransaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN DEFERRED"); }

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // A failed statement may already have ended the transaction.
  }
}

void WriteTransaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace cvn::retrieval
