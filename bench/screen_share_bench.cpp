// The screen-share sender on a 1600 × 900 frame: a key frame (hash, encode
// every tile, pack) and an idle frame (hash only), against a plain
// single-threaded JPEG encode of the whole frame in the same run. Aims: the
// key frame at most 1.0 of the plain encode on four or more processors, the
// idle frame under 0.1.
#include "bench_main.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "os_tools/screen_share.hpp"
#include "platform/os/picture.hpp"

namespace {

constexpr std::uint32_t kWidth = 1600, kHeight = 900;
constexpr int kQuality = 70;

// A desktop-like frame: flat panels, gradients and some text-like noise.
const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> f = [] {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
        seed = seed * 1664525u + 1013904223u;
        const bool text = (y / 18) % 3 == 1 && x > 300 && x < 1400 && (seed >> 28) < 5;
        p[0] = text ? 30 : static_cast<std::uint8_t>(200 + x / 64);
        p[1] = text ? 30 : static_cast<std::uint8_t>(210 - y / 40);
        p[2] = text ? 30 : static_cast<std::uint8_t>(x < 280 ? 60 : 235);
        p[3] = 255;
      }
    }
    return px;
  }();
  return f;
}

void BM_PlainWholeFrameJpeg(benchmark::State& state) {
  const auto rgb = cvn::os::bgra_to_rgb(frame().data(), static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    auto jpeg = cvn::os::encode_rgb_jpeg(rgb, kWidth, kHeight, kQuality);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_PlainWholeFrameJpeg)->Unit(benchmark::kMillisecond);

void BM_KeyFrame(benchmark::State& state) {
  const unsigned workers = cvn::os::capture_worker_count();
  std::vector<std::uint64_t> hashes;
  std::uint32_t number = 0;
  for (auto _ : state) {
    auto packets = cvn::os_tools::prepare_stream_frame(frame().data(), kWidth * 4, kWidth, kHeight, true, kQuality,
                                                       ++number, workers, hashes);
    benchmark::DoNotOptimize(packets);
  }
}
BENCHMARK(BM_KeyFrame)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
  const unsigned workers = cvn::os::capture_worker_count();
  std::vector<std::uint64_t> hashes;
  std::uint32_t number = 0;
  (void)cvn::os_tools::prepare_stream_frame(frame().data(), kWidth * 4, kWidth, kHeight, true, kQuality, ++number,
                                            workers, hashes);
  for (auto _ : state) {
    auto packets = cvn::os_tools::prepare_stream_frame(frame().data(), kWidth * 4, kWidth, kHeight, false, kQuality,
                                                       ++number, workers, hashes);
    benchmark::DoNotOptimize(packets);
  }
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 5, true)) return 1;
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto plain = reporter.times.find("BM_PlainWholeFrameJpeg");
  const auto key = reporter.times.find("BM_KeyFrame");
  const auto idle = reporter.times.find("BM_IdleFrame");
  if (plain == reporter.times.end() || key == reporter.times.end() || idle == reporter.times.end()) return 0;
  const double key_ratio = key->second / plain->second, idle_ratio = idle->second / plain->second;
  std::printf("processors %u, workers %u\n", std::thread::hardware_concurrency(), cvn::os::capture_worker_count());
  std::printf("key frame / plain encode  = %.2f (aim at most 1.0 on four or more processors)\n", key_ratio);
  std::printf("idle frame / plain encode = %.3f (aim under 0.1)\n", idle_ratio);
  return 0;
}
