#include "cvn-retrieval/generations.hpp"

#include <SQLiteCpp/Statement.h>

namespace cvn::retrieval {

std::string generation_fingerprint(const EmbeddingSpace& space) {
  EmbeddingSpace search = space;
  search.task_family = "search-v1";
  return embedding_fingerprint(search);
}

Result<std::int64_t> create_generation(IndexStore& store, std::string_view owner, std::string_view fingerprint) {
  return store_call([&]() -> Result<std::int64_t> {
    auto& db = store.db();
    SQLite::Statement ins(db, "INSERT INTO generations(owner,fingerprint) VALUES(?,?)");
    ins.bind(1, std::string(owner));
    ins.bind(2, std::string(fingerprint));
    ins.exec();
    const std::int64_t id = db.getLastInsertRowid();
    // Unchanged chunks keep the vectors they have under the same configuration.
    SQLite::Statement copy(
        db,
        "INSERT INTO vector_blobs(chunk_id,generation,fingerprint,role,data) "
        "SELECT v.chunk_id,?1,v.fingerprint,v.role,v.data FROM vector_blobs v "
        "JOIN active_generations a ON a.generation=v.generation JOIN generations g ON g.id=a.generation "
        "JOIN chunks c ON c.id=v.chunk_id JOIN sources s ON s.id=c.source_id "
        "WHERE g.fingerprint=?2 AND s.owner=?3 AND s.approved=1 AND c.content_hash=s.content_hash");
    copy.bind(1, id);
    copy.bind(2, std::string(fingerprint));
    copy.bind(3, std::string(owner));
    copy.exec();
    return id;
  });
}

Status store_corpus_vector(IndexStore& store, std::string_view owner, std::int64_t generation,
                           std::string_view chunk_id, const EmbeddingVector& vector) {
  if (auto st = validate_stored_vector(vector); !st) return st;
  if (vector.role != TaskRole::retrieval_document && vector.role != TaskRole::code_document)
    return fail(std::string(kDocumentRolesOnly));
  return store_call([&]() -> Status {
    auto& db = store.db();
    SQLite::Statement q(db,
                        "SELECT s.owner,g.fingerprint FROM chunks c JOIN sources s ON s.id=c.source_id "
                        "JOIN generations g ON g.id=?1 AND g.owner=s.owner AND g.state='staging' WHERE c.id=?2");
    q.bind(1, generation);
    q.bind(2, std::string(chunk_id));
    if (!q.executeStep() || q.getColumn(0).getString() != owner ||
        q.getColumn(1).getString() != generation_fingerprint(vector.space))
      return fail(std::string(kIncompatibleGeneration));
    q.reset();
    const std::string blob = encode_vector_blob(vector.values);
    SQLite::Statement w(db, "INSERT OR REPLACE INTO vector_blobs(chunk_id,generation,fingerprint,role,data) "
                            "VALUES(?,?,?,?,?)");
    w.bind(1, std::string(chunk_id));
    w.bind(2, generation);
    w.bind(3, vector.fingerprint);
    w.bind(4, task_role_name(vector.role));
    w.bind(5, blob.data(), static_cast<int>(blob.size()));
    w.exec();
    store.forget_vectors(generation);
    return ok();
  });
}

Status finish_generation(IndexStore& store, std::string_view owner, std::int64_t generation) {
  return store_call([&]() -> Status {
    auto& db = store.db();
    const std::string who(owner);
    WriteTransaction tx(db);
    {
      SQLite::Statement q(db,
                          "SELECT EXISTS(SELECT 1 FROM chunks c JOIN sources s ON s.id=c.source_id WHERE s.owner=?1 "
                          "AND s.approved=1 AND NOT EXISTS(SELECT 1 FROM vector_blobs v WHERE v.chunk_id=c.id AND "
                          "v.generation=?2))");
      q.bind(1, who);
      q.bind(2, generation);
      q.executeStep();
      if (q.getColumn(0).getInt() != 0) return fail(std::string(kIncompleteGeneration));
    }
    {
      SQLite::Statement q(db, "UPDATE generations SET state='ready' WHERE id=? AND owner=? AND state='staging'");
      q.bind(1, generation);
      q.bind(2, who);
      if (q.exec() != 1) return fail(std::string(kGenerationNotWritable));
    }
    {
      SQLite::Statement q(db, "INSERT INTO active_generations(owner,generation) VALUES(?,?) "
                              "ON CONFLICT(owner) DO UPDATE SET generation=excluded.generation");
      q.bind(1, who);
      q.bind(2, generation);
      q.exec();
    }
    {
      SQLite::Statement q(db,
                          "DELETE FROM generations WHERE owner=?1 AND state='ready' AND id NOT IN(SELECT id FROM "
                          "generations WHERE owner=?1 AND state='ready' ORDER BY id DESC LIMIT 2) AND id NOT "
                          "IN(SELECT generation FROM active_generations)");
      q.bind(1, who);
      q.exec();
    }
    tx.commit();
    store.forget_vectors();
    return ok();
  });
}

Status roll_back_generation(IndexStore& store, std::string_view owner) {
  return store_call([&]() -> Status {
    auto& db = store.db();
    SQLite::Statement q(db,
                        "SELECT max(g.id) FROM generations g JOIN active_generations a ON a.owner=g.owner "
                        "WHERE g.owner=?1 AND g.state='ready' AND g.id<a.generation");
    q.bind(1, std::string(owner));
    q.executeStep();
    if (q.getColumn(0).isNull()) return fail(std::string(kNoPriorGeneration));
    const std::int64_t prior = q.getColumn(0).getInt64();
    q.reset();
    SQLite::Statement u(db, "UPDATE active_generations SET generation=? WHERE owner=?");
    u.bind(1, prior);
    u.bind(2, std::string(owner));
    u.exec();
    return ok();
  });
}

Result<bool> has_active_generation(IndexStore& store, std::string_view owner) {
  return store_call([&]() -> Result<bool> {
    SQLite::Statement q(store.db(), "SELECT EXISTS(SELECT 1 FROM active_generations WHERE owner=?)");
    q.bind(1, std::string(owner));
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  });
}

}  // namespace cvn::retrieval
