// Cut a 50 MB server-sent event stream, fed in 4 KB chunks, into events with
// the provider layer's splitter, and compare it with a plain memchr scan for
// line ends over the same chunks in the same run. The splitter (UTF-8 check,
// CR LF folding, event cutting, data-line extraction) must stay within 3x of
// the scan. The splitter with a JSON parse of every event is reported beside it.
#include "bench_main.hpp"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "brain/providers/sse_reader.hpp"
#include "common/json.hpp"

namespace {

constexpr double kAllowedRatio = 3.0;
constexpr std::size_t kStreamBytes = 50u << 20;
constexpr std::size_t kChunk = 4096;

// Chat-completion deltas like a streaming provider sends, some with
// multi-byte text, some with CR LF line ends.
const std::string& stream_text() {
  static const std::string text = [] {
    const char* const words[] = {"the", "build", "résumé", "データ", "ok 🙂", "path", "value", "naïve"};
    std::string s;
    s.reserve(kStreamBytes + 512);
    for (std::size_t i = 0; s.size() < kStreamBytes; ++i) {
      const char* end = i % 7 == 0 ? "\r\n\r\n" : "\n\n";
      s += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")";
      s += words[i % std::size(words)];
      s += R"( "}}]})";
      s += end;
    }
    return s;
  }();
  return text;
}

void BM_MemchrLineScan(benchmark::State& state) {
  const std::string& text = stream_text();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
      const char* p = text.data() + at;
      const char* end = p + std::min(kChunk, text.size() - at);
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) ++p, ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrLineScan)->Unit(benchmark::kMillisecond);

void BM_SplitEvents(benchmark::State& state) {
  const std::string& text = stream_text();
  for (auto _ : state) {
    cvn::providers::EventStreamSplitter splitter;
    std::size_t events = 0, bytes = 0;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
      splitter.feed(std::string_view(text).substr(at, kChunk), [&](std::string_view data) {
        ++events;
        bytes += data.size();
        return true;
      });
    }
    benchmark::DoNotOptimize(events);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitEvents)->Unit(benchmark::kMillisecond);

void BM_SplitAndParseEvents(benchmark::State& state) {
  const std::string& text = stream_text();
  for (auto _ : state) {
    cvn::providers::EventStreamSplitter splitter;
    std::size_t parsed = 0;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
      splitter.feed(std::string_view(text).substr(at, kChunk), [&](std::string_view data) {
        parsed += cvn::json::parse(data).has_value();
        return true;
      });
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitAndParseEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 3, true)) return 1;
  const double mb = static_cast<double>(stream_text().size()) / (1 << 20);
  std::printf("stream: %.1f MB in %zu-byte chunks\n", mb, kChunk);
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto scan = reporter.times.find("BM_MemchrLineScan");
  const auto split = reporter.times.find("BM_SplitEvents");
  const auto parse = reporter.times.find("BM_SplitAndParseEvents");
  if (scan == reporter.times.end() || split == reporter.times.end()) return 0;
  // Times are in milliseconds per iteration.
  auto rate = [&](double ms) { return mb / (ms / 1000.0); };
  const double ratio = split->second / scan->second;
  std::printf("memchr scan        %8.0f MB/s\n", rate(scan->second));
  std::printf("splitter           %8.0f MB/s  splitter/scan = %.2f (%s)\n", rate(split->second), ratio,
              ratio <= kAllowedRatio ? "within 3x" : "OVER 3x");
  if (parse != reporter.times.end())
    std::printf("splitter + JSON    %8.0f MB/s  (for reference)\n", rate(parse->second));
  return ratio <= kAllowedRatio ? 0 : 1;
}
