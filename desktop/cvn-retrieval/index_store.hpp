#pragma once
// The retrieval index file, `index.sqlite3`: its layout, the opening
// sequence with its one migration, and the conventions every store
// operation follows (one connection, used by one caller at a time; every
// failure is one text; several-row writes run in one deferred transaction).
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"

namespace cvn::retrieval {

// The decoded, normalised vectors of one ready generation, kept so that a
// search does not decode every blob again. A vector that cannot be used is
// simply absent.
struct CachedVector {
  std::string fingerprint;
  TaskRole role = TaskRole::retrieval_document;
  std::vector<double> values;  // unit length
};
// Looked up by chunk id text without a copy of it.
struct ChunkIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using GenerationVectors = std::unordered_map<std::string, CachedVector, ChunkIdHash, std::equal_to<>>;

class IndexStore {
 public:
  explicit IndexStore(SQLite::Database db) : db_(std::move(db)) {}

  SQLite::Database& db() { return db_; }

  // Every write that can change the vectors of a ready generation forgets
  // what was decoded (chunk rewrites and deletes, pruning).
  void forget_vectors() { vectors_.clear(); }
  void forget_vectors(std::int64_t generation) { vectors_.erase(generation); }
  // The generation's vectors, read from the file the first time.
  Result<const GenerationVectors*> generation_vectors(std::int64_t generation);

 private:
  SQLite::Database db_;
  std::unordered_map<std::int64_t, std::shared_ptr<const GenerationVectors>> vectors_;
};

// Opens or creates the file and brings it to the current layout.
Result<std::unique_ptr<IndexStore>> retrieval_store_open(const std::filesystem::path& path);

// Little-endian float32, 4 bytes per value.
std::string encode_vector_blob(const std::vector<double>& values);
// None unless the length is a non-zero multiple of 4.
std::optional<std::vector<double>> decode_vector_blob(const void* data, std::size_t bytes);

// The role as stored in `vector_blobs.role`, e.g. "retrieval_document".
std::string task_role_name(TaskRole role);
std::optional<TaskRole> task_role_from_name(std::string_view name);

// A statement's text from its pieces.
std::string join_sql(std::initializer_list<std::string_view> parts);

// BEGIN DEFERRED now; ROLLBACK on every exit that did not commit.
class WriteTransaction {
 public:
  explicit WriteTransaction(SQLite::Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  SQLite::Database& db_;
  bool open_ = true;
};

// Runs `body` and turns an escaping exception (a database failure) into its
// message.
template <class F>
auto store_call(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace cvn::retrieval
