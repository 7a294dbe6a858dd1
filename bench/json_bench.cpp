// Parse and write a ~1 MB conversation-like document with the program's JSON
// layer and with plain Boost.JSON in the same run, then print how much slower
// the layer is. The layer must stay within 1.5x of the library.
#include "bench_main.hpp"
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "common/json.hpp"

namespace bj = boost::json;

namespace {

constexpr double kAllowedRatio = 1.5;

const char* const kWords[] = {
    "the",    "file",  "build",   "error",  "please", "check",   "line",    "agent",
    "tool",   "run",   "résumé",  "naïve",  "データ", "emoji 🙂", "path",    "C:\\temp",
    "\"quoted\"", "tab\there", "config", "memory", "search", "result", "return", "value"};

std::string sentence(std::mt19937& rng, int words) {
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  for (int i = 0; i < words; ++i) {
    if (i) s += (i % 17 == 0) ? "\n" : " ";
    s += kWords[pick(rng)];
  }
  return s;
}

// A conversation: messages with text, time stamps, token counts, costs and
// tool calls with nested arguments, about one megabyte written compactly.
bj::value make_conversation() {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> len(5, 120);
  bj::array messages;
  std::int64_t at = 1712345678901;
  for (int i = 0; messages.size() < 2200; ++i) {
    bj::object m;
    m["id"] = "msg_" + std::to_string(100000 + i) + "-4f6a-9c1e-0b7d2e5a8c31";
    m["role"] = i % 2 ? "assistant" : "user";
    m["content"] = sentence(rng, len(rng));
    m["createdAt"] = at += 1000 + i * 37;
    m["tokens"] = {{"input", 100 + i}, {"output", 3 * i}, {"cached", i % 7 == 0}};
    m["cost"] = 0.0001 * (i % 97) + 1e-6 * i;
    m["model"] = "model-large-2";
    if (i % 3 == 1) {
      m["toolCalls"] = bj::array{bj::object{
          {"id", "call_" + std::to_string(i)},
          {"name", "read_file"},
          {"arguments", {{"path", "/home/user/project/src/file_" + std::to_string(i) + ".cpp"},
                         {"offset", i * 10},
                         {"limit", 200},
                         {"follow", nullptr}}}}};
    }
    m["attachments"] = bj::array();
    messages.push_back(std::move(m));
  }
  return {{"id", "conv_8f14e45f"},
          {"title", "Refactoring the build"},
          {"pinned", false},
          {"messages", std::move(messages)}};
}

const bj::value& document() {
  static const bj::value doc = make_conversation();
  return doc;
}

const std::string& document_text() {
  static const std::string text = cvn::json::dump(document());
  return text;
}

void BM_ParseBoost(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) benchmark::DoNotOptimize(bj::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseLayer(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) benchmark::DoNotOptimize(cvn::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseLayerRefuseDuplicates(benchmark::State& state) {
  const std::string& text = document_text();
  const cvn::json::ParseOptions opts{.refuse_duplicate_keys = true};
  for (auto _ : state) benchmark::DoNotOptimize(cvn::json::parse(text, opts));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteBoost(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bj::serialize(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

void BM_WriteLayer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cvn::json::dump(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

void BM_WriteLayerPretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cvn::json::dump_pretty(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

BENCHMARK(BM_ParseBoost);
BENCHMARK(BM_ParseLayer);
BENCHMARK(BM_ParseLayerRefuseDuplicates);
BENCHMARK(BM_WriteBoost);
BENCHMARK(BM_WriteLayer);
BENCHMARK(BM_WriteLayerPretty);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 5, true)) return 1;
  std::printf("document: %zu bytes\n", document_text().size());
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const struct {
    const char* label;
    const char* layer;
    const char* library;
  } pairs[] = {
      {"parse", "BM_ParseLayer", "BM_ParseBoost"},
      {"parse, refusing duplicates", "BM_ParseLayerRefuseDuplicates", "BM_ParseBoost"},
      {"write", "BM_WriteLayer", "BM_WriteBoost"},
  };
  bool within = true;
  for (const auto& p : pairs) {
    auto layer = reporter.times.find(p.layer);
    auto library = reporter.times.find(p.library);
    if (layer == reporter.times.end() || library == reporter.times.end()) continue;
    const double ratio = layer->second / library->second;
    const bool ok = ratio <= kAllowedRatio;
    within = within && ok;
    std::printf("%-28s layer/library = %.2f (%s)\n", p.label, ratio,
                ok ? "within 1.5x" : "OVER 1.5x");
  }
  return within ? 0 : 1;
}
