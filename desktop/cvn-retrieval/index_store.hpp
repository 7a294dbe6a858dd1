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
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"

namespace cvn::retrieval {

// Text keys looked up by a view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// Every chunk of the file, each at one place (its slot), with the slots of
// each source's chunks grouped by the content they were cut from; read once
// and kept until a write changes sources or chunks, so that a search does not
// walk the chunks table. Sources are known by rowid, which stays while the
// directory does: a content rewrite updates its row in place and forgets the
// directory, a delete forgets it, and the file is never vacuumed.
struct ChunkDirectory {
  struct Content {
    std::int64_t source = 0;  // the source's rowid
    std::string content_hash;
    std::uint32_t begin = 0, end = 0;  // slots [begin, end)
  };
  std::vector<Content> contents;                              // by source rowid, then content hash
  std::vector<std::string> chunk_ids;                         // by slot
  std::unordered_map<std::string_view, std::uint32_t> slots;  // by chunk id

  // The slots of the source's chunks cut from `content_hash`; empty when
  // none. `hint` is where the previous lookup ended: sources asked for in
  // rowid order are found without a search.
  std::pair<std::uint32_t, std::uint32_t> range(std::int64_t source, std::string_view content_hash,
                                                std::size_t& hint) const;
};

// The decoded, normalised vectors of one ready generation, kept so that a
// search does not decode every blob again: the values of all of them in one
// array, read front to back by a search. A vector that cannot be used is
// simply absent.
struct GenerationVectors {
  struct Entry {
    std::uint32_t slot = 0;         // the chunk's place in the directory
    std::uint32_t fingerprint = 0;  // index into `fingerprints`
    TaskRole role = TaskRole::retrieval_document;
    std::uint32_t size = 0;
    std::size_t offset = 0;  // into `values`
  };
  std::vector<std::string> fingerprints;  // each distinct one once
  std::vector<Entry> entries;
  std::vector<double> values;  // unit length each
};

class IndexStore {
 public:
  explicit IndexStore(SQLite::Database db) : db_(std::move(db)) {}

  SQLite::Database& db() { return db_; }

  // Every write that can change chunks or the vectors of a ready generation
  // forgets what was read (chunk rewrites and deletes, pruning); a vector
  // write forgets only its generation.
  void forget_vectors() {
    vectors_.clear();
    directory_.reset();
  }
  void forget_vectors(std::int64_t generation) { vectors_.erase(generation); }
  // Read from the file the first time; valid until the next forget.
  Result<const ChunkDirectory*> chunk_directory();
  Result<const GenerationVectors*> generation_vectors(std::int64_t generation);

 private:
  SQLite::Database db_;
  std::unique_ptr<const ChunkDirectory> directory_;
  std::unordered_map<std::int64_t, std::unique_ptr<const GenerationVectors>> vectors_;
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
