// The history compaction that runs before every model call, over 400
// messages whose tool results hold 4,000 to 20,000 characters (page
// snapshots among them), against a plain Boost.JSON deep copy of the same
// value in the same run. The compaction must stay within 3x of the copy.
#include "bench_main.hpp"
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "brain/agent/step_notes.hpp"

namespace bj = boost::json;

namespace {

constexpr double kAllowedRatio = 3.0;

std::string text_of(std::mt19937& rng, std::size_t chars) {
  static const char* const words[] = {"page", "button", "résumé", "search", "データ", "result", "link", "emoji 🙂"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::string s;
  std::size_t n = 0;
  while (n < chars) {
    const std::string w = words[pick(rng)];
    s += w;
    s += ' ';
    n += w.size() + 1;  // close enough: most words are ASCII
  }
  return s;
}

std::string snapshot(std::mt19937& rng, std::size_t chars) {
  std::string s = "URL: https://shop.test/cart\nInteractive elements (40):\n";
  for (int i = 1; i <= 40; ++i) s += "[" + std::to_string(i) + "] button \"Add item " + std::to_string(i) + "\"\n";
  s += "Visible text:\n";
  s += text_of(rng, chars > s.size() ? chars - s.size() : 0);
  return s;
}

bj::array make_conversation() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(4'000, 20'000);
  bj::array messages;
  for (int i = 0; messages.size() < 400; ++i) {
    switch (i % 4) {
      case 0:
        messages.push_back(bj::object{{"role", "user"},
                                      {"text", text_of(rng, 200)},
                                      {"images", bj::array{"data:image/png;base64,AAAA"}},
                                      {"files", bj::array{bj::object{{"name", "notes.txt"}, {"text", text_of(rng, 3000)}}}}});
        break;
      case 1:
        messages.push_back(bj::object{{"role", "assistant"},
                                      {"text", text_of(rng, 300)},
                                      {"toolCalls", bj::array{bj::object{{"id", "c" + std::to_string(i)}, {"name", "click"}}}}});
        break;
      default: {
        bj::array results;
        results.push_back(bj::object{{"id", "c" + std::to_string(i)},
                                     {"name", i % 3 ? "read_page" : "click"},
                                     {"content", snapshot(rng, size(rng))},
                                     {"image", "data:image/png;base64,BBBB"}});
        results.push_back(bj::object{{"id", "d" + std::to_string(i)}, {"name", "find_text"}, {"content", text_of(rng, size(rng))}});
        messages.push_back(bj::object{{"role", "tool"}, {"results", std::move(results)}});
      }
    }
  }
  return messages;
}

const bj::array& conversation() {
  static const bj::array c = make_conversation();
  return c;
}

void BM_DeepCopy(benchmark::State& state) {
  for (auto _ : state) {
    bj::value copy = conversation();
    benchmark::DoNotOptimize(copy);
  }
}

void BM_Compaction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cvn::agent::compact_history_for_model(conversation()));
}

BENCHMARK(BM_DeepCopy);
BENCHMARK(BM_Compaction);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 5, true)) return 1;
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto compaction = reporter.times.find("BM_Compaction");
  const auto copy = reporter.times.find("BM_DeepCopy");
  if (compaction == reporter.times.end() || copy == reporter.times.end()) return 1;
  const double ratio = compaction->second / copy->second;
  const bool ok = ratio <= kAllowedRatio;
  std::printf("compaction/deep copy = %.2f (%s)\n", ratio, ok ? "within 3x" : "OVER 3x");
  return ok ? 0 : 1;
}
