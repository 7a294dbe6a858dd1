#pragma once
// A retrieval index in a fresh temporary folder, and the small makers its
// tests share: sources written through the store, unit vectors of a small
// made-up embedding space.
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/sources.hpp"
#include "support/temp_dir.hpp"

namespace cvn::test {

// A space of `n` dimensions for `role`; `model` tells configurations apart.
inline retrieval::EmbeddingSpace small_space(std::size_t n, retrieval::TaskRole role, std::string model = "m1") {
  retrieval::EmbeddingSpace s;
  s.backend = "test";
  s.model = std::move(model);
  s.model_revision = "r1";
  s.artifact_sha256 = std::string(64, 'a');
  s.tokenizer_revision = "t1";
  s.preprocessing = "none";
  s.pooling_projection = "mean";
  s.task_family = std::string(retrieval::task_family_for_role(role));
  s.dimensions = n;
  s.normalization = "l2";
  return s;
}

inline retrieval::EmbeddingVector unit_vector(std::vector<double> values, retrieval::TaskRole role,
                                              std::string model = "m1") {
  auto v = retrieval::make_embedding_vector(values, small_space(values.size(), role, std::move(model)), role);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : retrieval::EmbeddingVector{};
}

class RetrievalIndex {
 public:
  RetrievalIndex() { reopen(); }

  void reopen() {
    store_.reset();
    auto s = retrieval::retrieval_store_open(path());
    if (s) {
      store_ = std::move(*s);
    } else {
      ADD_FAILURE() << s.error();
    }
  }
  void close() { store_.reset(); }
  std::filesystem::path path() const { return dir_ / "index.sqlite3"; }
  retrieval::IndexStore& store() { return *store_; }
  SQLite::Database& db() { return store_->db(); }

  // Writes a source under `owner` as the local owner would, and returns it.
  retrieval::SourceRecord put(const std::string& owner, const std::string& external_id, const std::string& title,
                              const std::string& body, retrieval::SourceRef ref = {},
                              retrieval::SourceKind kind = retrieval::SourceKind::document) {
    auto r = retrieval::new_source_record(owner, kind, external_id, title, body, std::move(ref), nullptr);
    EXPECT_TRUE(r) << r.error();
    auto w = retrieval::upsert_source(*store_, retrieval::MemorySpace{owner, {}, true}, *r);
    EXPECT_TRUE(w) << w.error();
    return *r;
  }

  std::int64_t count(const std::string& sql) {
    SQLite::Statement q(db(), sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  std::vector<std::string> chunk_ids(const std::string& source_id) {
    SQLite::Statement q(db(), "SELECT id FROM chunks WHERE source_id=? ORDER BY ordinal");
    q.bind(1, source_id);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<retrieval::IndexStore> store_;
};

}  // namespace cvn::test
