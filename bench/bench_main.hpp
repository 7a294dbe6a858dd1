#pragma once
// What the Google Benchmark programs share: a reporter that keeps each
// benchmark's best time, and start-up with repetitions ahead of the flags.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace cvn::bench {

// Prints as usual and keeps each benchmark's best time per iteration: the
// minimum over repetitions is the least disturbed by other load.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double t = run.GetAdjustedRealTime();
      auto [it, fresh] = times.emplace(run.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
  }
};

// Starts Google Benchmark with the given repetitions, interleaved when asked
// so that load from elsewhere falls on both sides of each comparison; flags
// given on the command line come later and win. False on an unknown flag.
inline bool init_benchmark(int argc, char** argv, int repetitions, bool interleave) {
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string inter = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], reps.data()};
  if (interleave) args.push_back(inter.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace cvn::bench
