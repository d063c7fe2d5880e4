// Ratios of medians within one run: each case runs several repetitions,
// interleaved at random (unless the command line says otherwise), so that a
// busy machine slows every case alike; after the run each row of a table
// prints its median time and its ratio to its reference's median.
//
// Times are CPU time per iteration by default: the cases are
// single-threaded, and a descheduled thread would otherwise count the other
// processes' work. Cases that wait for the disk are timed in real time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zavo::bench {

// One printed row: a case and the case it is compared with (null or empty:
// none), whose median is taken per `share` (a reference that does `share`
// times the case's work). Names are the full benchmark names, arguments
// included.
struct RatioRow {
  std::string name;
  std::string reference;
  double share = 1.0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool realTime = false) : realTime_(realTime) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const double t = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      const double ns = t * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        times_[name].push_back(ns);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = ns;  // used when only aggregates are reported
      }
    }
  }

  // The median of the repetitions in nanoseconds (the mean of the middle two
  // for an even count); the reported median aggregate when no repetition was
  // seen; 0 for a case that did not run.
  double Median(const std::string& name) const {
    auto it = times_.find(name);
    if (it != times_.end() && !it->second.empty()) {
      std::vector<double> t = it->second;
      std::sort(t.begin(), t.end());
      const size_t n = t.size();
      return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }
    auto m = medians_.find(name);
    return m == medians_.end() ? 0.0 : m->second;
  }

  // Prints the rows: median in the unit given (divisor from nanoseconds),
  // and the ratio to the reference when both ran.
  void PrintTable(const char* title, const std::vector<RatioRow>& rows, const char* unit,
                  double nsPerUnit) const {
    size_t width = std::strlen(title);
    for (const auto& row : rows) width = std::max(width, row.name.size());
    std::printf("\n%-*s %12s %12s  %s\n", int(width), title, unit, "x reference", "(medians)");
    for (const auto& row : rows) {
      const double t = Median(row.name);
      if (t == 0.0) continue;
      std::printf("%-*s %12.3f", int(width), row.name.c_str(), t / nsPerUnit);
      const double ref = row.reference.empty() ? 0.0 : Median(row.reference) / row.share;
      if (ref > 0.0) {
        std::printf(" %12.2f  %s", t / ref, row.reference.c_str());
        if (row.share != 1.0) std::printf(" / %g", row.share);
      }
      std::printf("\n");
    }
  }

 private:
  bool realTime_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// The benchmarks' main: nine interleaved repetitions by default, then the
// tables that print() writes from the reporter.
inline int RunWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& print,
                         bool realTime = false) {
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [flag](const char* a) { return std::strncmp(a, flag, std::strlen(flag)) == 0; });
  };
  static char reps[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(reps);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(realTime);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print(reporter);
  benchmark::Shutdown();
  return 0;
}

// Evicts the data caches: writes and reads a buffer larger than the last
// level cache (twice its size, at least 64 MiB). Called with the timing
// paused, it makes the next iteration start cold.
inline void EvictCaches() {
  static std::vector<char> buffer = [] {
    size_t bytes = size_t(64) << 20;
    std::ifstream f("/sys/devices/system/cpu/cpu0/cache/index3/size");
    size_t kib = 0;
    if (f >> kib) bytes = std::max(bytes, 2 * kib * 1024);
    return std::vector<char>(bytes);
  }();
  static char round = 0;
  ++round;
  for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + round);
  benchmark::DoNotOptimize(buffer.data());
  benchmark::ClobberMemory();
}

}  // namespace zavo::bench
