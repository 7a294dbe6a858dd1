// The retrieval index under a full space: 25,000 chunks of one owner with
// 768-value vectors (from the stand-in embedding runtime) in the active
// generation. The hybrid search (a few words and one query vector), the first
// one after the generation is finished and the later ones, against a
// plain exact scan of the same vectors in the same run; the ingestion rates;
// and 1,000 chunk deletes at 50,000 chunks with the full-text rows deleted by
// rowid against the earlier trigger that deleted them by id.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include "cvn-retrieval/file_digest.hpp"
#include "cvn-retrieval/generations.hpp"
#include "cvn-retrieval/native_runtime.hpp"
#include "cvn-retrieval/search.hpp"
#include "cvn-retrieval/sources.hpp"
#include "support/embed_standin.hpp"
#include "support/embed_standin/standin_model.hpp"

namespace fs = std::filesystem;
using namespace cvn::retrieval;

namespace {

constexpr int kChunks = 25000;
constexpr const char* kOwner = "personal";

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "cvn-retrieval-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Texts from a made-up vocabulary, the same in every run.
class Words {
 public:
  Words() {
    const char* syllables[] = {"ka", "lo", "mi", "ren", "tau", "sel", "vor", "di", "an", "pe", "qu", "zor"};
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      for (int n = i; w.size() < 4 || n > 0; n /= 12) w += syllables[n % 12];
      vocabulary_.push_back(w);
    }
  }
  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      if (!out.empty()) out += ' ';
      out += vocabulary_[pick_(rng_)];
    }
    return out;
  }

 private:
  std::vector<std::string> vocabulary_;
  std::mt19937 rng_{20240917};
  std::uniform_int_distribution<std::size_t> pick_{0, 2999};
};

struct Embedder {
  TempFolder dir;
  std::optional<NativeEmbeddingRuntime> runtime;
  std::string runtime_sha, model_sha;
  Embedder() {
    const auto model = dir.path / "model.litertlm";
    cvn::test::write_standin_model(model.string(), 4096);
    runtime_sha = *hash_file_sha256(cvn::test::standin_runtime());
    model_sha = *hash_file_sha256(model);
    auto rt = load_native_embedding_runtime(cvn::test::standin_runtime(), model, 4, EmbeddingPins{runtime_sha, model_sha});
    if (!rt) {
      std::fprintf(stderr, "embedding runtime: %s\n", rt.error().c_str());
      std::abort();
    }
    runtime.emplace(std::move(*rt));
  }
  EmbeddingVector embed(const std::string& text, TaskRole role) {
    EmbeddingInput in;
    in.parts.push_back(InputPart::text(text));
    in.role = role;
    auto raw = native_embed_text(*runtime, in);
    auto values = truncate_native_output(std::move(*raw), 768);
    return *make_embedding_vector(std::move(*values), *local_embedding_space(768, role), role);
  }
};

// One index of 25,000 single-chunk sources, fully embedded; built once.
struct FullIndex {
  TempFolder dir;
  std::unique_ptr<IndexStore> store;
  Embedder embedder;
  Words words;
  double sources_per_s = 0, chunks_per_s = 0, vectors_per_s = 0;

  FullIndex() {
    store = std::move(*retrieval_store_open(dir.path / "index.sqlite3"));
    const MemorySpace local = local_owner_space();
    std::vector<SourceRecord> records;
    for (int i = 0; i < kChunks; ++i)
      records.push_back(*new_source_record(kOwner, SourceKind::document, "doc-" + std::to_string(i),
                                           "Document " + std::to_string(i), words.text(560), {}, nullptr));
    auto t = std::chrono::steady_clock::now();
    for (const auto& r : records)
      if (!upsert_source(*store, local, r)) std::abort();
    const double took = seconds_since(t);
    sources_per_s = kChunks / took;
    chunks_per_s = static_cast<double>(count("SELECT count(*) FROM chunks")) / took;

    const auto space = *local_embedding_space(768, TaskRole::retrieval_document);
    const auto gen = *create_generation(*store, kOwner, generation_fingerprint(space));
    auto pending = *list_unembedded_chunks(*store, gen, kOwner, kChunks + 1);
    std::vector<std::pair<std::string, EmbeddingVector>> vectors;
    for (auto& p : pending) vectors.emplace_back(p.id, embedder.embed(p.body, TaskRole::retrieval_document));
    t = std::chrono::steady_clock::now();
    for (const auto& [id, v] : vectors)
      if (!store_corpus_vector(*store, kOwner, gen, id, v)) std::abort();
    vectors_per_s = static_cast<double>(vectors.size()) / seconds_since(t);
    if (!finish_generation(*store, kOwner, gen)) std::abort();
  }

  std::int64_t count(const char* sql) {
    SQLite::Statement q(store->db(), sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
};

FullIndex& full_index() {
  static FullIndex index;
  return index;
}

// The exact scan: one pass over the visible chunks' blobs, decoded,
// normalised, dotted with the query and sorted.
std::vector<std::pair<double, std::string>> exact_scan(IndexStore& store, const EmbeddingVector& query) {
  const MemorySpace space = local_owner_space();
  SQLite::Statement q(store.db(),
                      join_sql({"SELECT c.id,v.data FROM chunks c JOIN sources s ON s.id=c.source_id "
                                "JOIN active_generations a ON a.owner=s.owner JOIN vector_blobs v ON v.chunk_id=c.id "
                                "AND v.generation=a.generation WHERE s.approved=1 AND c.content_hash=s.content_hash "
                                "AND ",
                                kListedSourceSql}));
  q.bind(1, space.owner);
  q.bind(2, 1);
  q.bind(3, grantees_json(space));
  std::vector<std::pair<double, std::string>> out;
  while (q.executeStep()) {
    const auto data = q.getColumn(1);
    auto values = decode_vector_blob(data.getBlob(), static_cast<std::size_t>(data.getBytes()));
    if (!values || values->size() != query.values.size() || !normalize_embedding(*values)) continue;
    double dot = 0;
    for (std::size_t i = 0; i < values->size(); ++i) dot += (*values)[i] * query.values[i];
    out.emplace_back(dot, q.getColumn(0).getString());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  return out;
}

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

const std::string kQuery = "kalo mire tausel";

void BM_HybridSearch(benchmark::State& state) {
  auto& index = full_index();
  const auto query = index.embedder.embed(kQuery, TaskRole::retrieval_query);
  std::vector<double> ms;
  std::vector<RetrievalHit> hits;
  // The first search after the generation is finished reads what the later
  // ones keep in memory.
  const auto cold = std::chrono::steady_clock::now();
  if (!retrieval_search(*index.store, local_owner_space(), kQuery, {query}, 50, 25000)) std::abort();
  state.counters["first_ms"] = seconds_since(cold) * 1000;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    auto answer = retrieval_search(*index.store, local_owner_space(), kQuery, {query}, 50, 25000);
    ms.push_back(seconds_since(t) * 1000);
    if (!answer || answer->notice) std::abort();
    hits = std::move(answer->hits);
  }
  percentiles(state, ms);
  // The hybrid's ten best by similarity must be the exact scan's ten best.
  std::vector<std::pair<double, std::string>> semantic;
  for (const auto& h : hits)
    if (h.semantic_score) semantic.emplace_back(*h.semantic_score, h.chunk_id);
  std::sort(semantic.begin(), semantic.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  const auto exact = exact_scan(*index.store, query);
  bool equal = semantic.size() >= 10 && exact.size() >= 10;
  for (std::size_t i = 0; equal && i < 10; ++i) equal = semantic[i].second == exact[i].second;
  state.counters["top10_equal"] = equal ? 1 : 0;
  state.counters["sources_per_s"] = index.sources_per_s;
  state.counters["chunks_per_s"] = index.chunks_per_s;
  state.counters["vectors_per_s"] = index.vectors_per_s;
}
BENCHMARK(BM_HybridSearch)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Baseline: the exact scan alone.
void BM_ExactScan(benchmark::State& state) {
  auto& index = full_index();
  const auto query = index.embedder.embed(kQuery, TaskRole::retrieval_query);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(exact_scan(*index.store, query));
    ms.push_back(seconds_since(t) * 1000);
  }
  percentiles(state, ms);
}
BENCHMARK(BM_ExactScan)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// 1,000 chunk deletes in a file of 50,000 chunks, once with the current
// trigger and once, on a copy, with the earlier one.
void BM_ThousandDeletes(benchmark::State& state) {
  TempFolder dir;
  const auto path = dir.path / "index.sqlite3";
  {
    auto store = std::move(*retrieval_store_open(path));
    Words words;
    for (int i = 0; i < 5000; ++i) {
      auto r = *new_source_record(kOwner, SourceKind::document, "d" + std::to_string(i), "t", words.text(5100), {},
                                  nullptr);
      if (!upsert_source(*store, local_owner_space(), r)) std::abort();
    }
    store->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const auto old_path = dir.path / "old.sqlite3";
  fs::copy_file(path, old_path);
  {
    SQLite::Database old(old_path, SQLite::OPEN_READWRITE);
    old.exec("DROP TRIGGER delete_fts");
    old.exec("CREATE TRIGGER delete_fts AFTER DELETE ON chunks BEGIN DELETE FROM chunks_fts WHERE id=old.id; END");
  }
  auto thousand_deletes = [](const fs::path& file) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    db.exec("PRAGMA foreign_keys=ON");
    std::vector<std::string> ids;
    {
      SQLite::Statement q(db, "SELECT id FROM chunks ORDER BY id LIMIT 1000");
      while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
    }
    const auto t = std::chrono::steady_clock::now();
    db.exec("BEGIN");
    SQLite::Statement del(db, "DELETE FROM chunks WHERE id=?");
    for (const auto& id : ids) {
      del.reset();
      del.bind(1, id);
      del.exec();
    }
    db.exec("COMMIT");
    return seconds_since(t);
  };
  for (auto _ : state) {
    state.counters["chunks"] = 0;
    state.counters["by_rowid_s"] = thousand_deletes(path);
    state.counters["by_id_s"] = thousand_deletes(old_path);
  }
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT count(*) FROM chunks");
  q.executeStep();
  state.counters["chunks"] = static_cast<double>(q.getColumn(0).getInt64() + 1000);
}
BENCHMARK(BM_ThousandDeletes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
