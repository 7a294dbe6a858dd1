// The settings store under load: a burst of 10,000 single-key writes (how
// many file writes it costs and how long until it is on disk, against the
// same burst into the memory-only area), and a read-modify-write of a 5 MB
// conversations value through a typed update (against a plain copy of it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "common/json.hpp"
#include "platform/os/keychain.hpp"
#include "store/json_store.hpp"
#include "store/typed_update.hpp"

namespace fs = std::filesystem;
namespace bj = boost::json;
using cvn::store::JsonStore;

namespace {

constexpr int kBurst = 10000;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "cvn-store-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::shared_ptr<JsonStore> open_store(const fs::path& folder) {
  cvn::store::StoreSettings s;
  s.keychain = std::make_shared<cvn::os::MemoryKeychain>();
  s.earlier_app_root = folder / "none";
  return JsonStore::open(folder / "data", s);
}

void burst(JsonStore& store, const char* area) {
  for (int i = 0; i < kBurst; ++i) store.set_storage_items(area, bj::object{{"counter", i}});
}

void BM_BurstToDisk(benchmark::State& state) {
  double file_writes = 0, durable_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder dir;
    auto store = open_store(dir.path);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    burst(*store, "local");
    while (store->file_write_count() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    durable_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // any further write would land now
    file_writes += static_cast<double>(store->file_write_count());
    store.reset();
    state.ResumeTiming();
  }
  state.counters["file_writes"] = benchmark::Counter(file_writes, benchmark::Counter::kAvgIterations);
  state.counters["durable_ms"] = benchmark::Counter(durable_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BurstToDisk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Baseline: the same burst into the session area, which never touches the disk.
void BM_BurstInMemory(benchmark::State& state) {
  TempFolder dir;
  auto store = open_store(dir.path);
  for (auto _ : state) burst(*store, "session");
}
BENCHMARK(BM_BurstInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

bj::array make_conversations(std::size_t bytes) {
  bj::array out;
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    bj::object c{{"id", "c_" + std::to_string(i)},
                 {"title", "A conversation about the quarterly figures"},
                 {"createdAt", 1700000000000 + i},
                 {"updatedAt", 1700000000500 + i},
                 {"preview", std::string(400, 'p')}};
    size += cvn::json::dump(c).size();
    out.push_back(std::move(c));
  }
  return out;
}

struct Conversations {
  TempFolder dir;
  std::shared_ptr<JsonStore> store = open_store(dir.path);
  Conversations() { store->set_storage_items("local", bj::object{{"conversations", make_conversations(5u << 20)}}); }
};

void BM_ReadModifyWrite5MB(benchmark::State& state) {
  Conversations c;
  std::int64_t n = 0;
  for (auto _ : state) {
    cvn::store::update_local_key(*c.store, "conversations", cvn::store::RecordArray{}, [&](bj::array& list) {
      list[0].as_object()["updatedAt"] = ++n;
    });
  }
}
BENCHMARK(BM_ReadModifyWrite5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one copy of the same value out of the store.
void BM_Copy5MB(benchmark::State& state) {
  Conversations c;
  for (auto _ : state) benchmark::DoNotOptimize(c.store->read_store_value("conversations"));
}
BENCHMARK(BM_Copy5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
