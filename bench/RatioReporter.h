#pragma once
// A console reporter that also remembers each benchmark's wall and CPU
// times, so that a bench's main can print "ours / reference" ratios after
// the run, both by CPU time and by wall time. With --benchmark_repetitions=N
// each ratio is that of the two medians (a shared, loaded machine makes
// single runs noisy). The CPU ratio is the one to quote: a process waiting
// for a core on a busy machine gains wall time but no CPU time. CPU time is
// that of the thread running the benchmark, so work on other threads is not
// in it (Mesa's rasteriser threads: run GL benches with LP_NUM_THREADS=0,
// which rasterises on the calling thread). A benchmark that makes its scene
// with the timers paused (PauseTiming/ResumeTiming) has both figures cover
// the same work, which is what a ratio of the two sides needs. A benchmark
// that times itself (UseManualTime) has its own time as the wall time, while
// its CPU time covers the whole iteration, set-up included; its line says
// so. Counters named with a ratio are printed beside it for both sides (e.g.
// the error that goes with a time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The name without the aggregate's suffix ("_median").
      Times& t = times_[r.run_name.str()];
      if (r.run_type == Run::RT_Iteration) {
        t.wall.push_back(r.GetAdjustedRealTime());
        t.cpu.push_back(r.GetAdjustedCPUTime());
        t.manual = t.manual || r.run_name.time_type == "manual_time";
        for (const auto& [name, counter] : r.counters) counters_[r.run_name.str()][name] = counter.value;
      } else if (r.aggregate_name == "median") {
        // With --benchmark_report_aggregates_only the single runs never
        // reach the reporter, only the aggregates.
        t.medianWall.push_back(r.GetAdjustedRealTime());
        t.medianCpu.push_back(r.GetAdjustedCPUTime());
        t.manual = t.manual || r.run_name.time_type == "manual_time";
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "label: CPU ratio, wall ratio" of two benchmarks' median times
  // when both ran, the reference's times first multiplied by referenceScale
  // (to compare work of different sizes per unit, e.g. per tile), then for
  // each counter named, its value on each side (of the last run).
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference,
                  double referenceScale = 1.0, const std::vector<std::string>& counters = {}) const {
    const auto a = times_.find(ours), b = times_.find(reference);
    if (a == times_.end() || b == times_.end()) return;
    const Times &ta = a->second, &tb = b->second;
    const double wallA = ta.Wall(), wallB = tb.Wall() * referenceScale;
    const double cpuA = ta.Cpu(), cpuB = tb.Cpu() * referenceScale;
    if (wallB <= 0 || cpuB <= 0) return;
    std::printf("%s: %.3f by CPU time%s, %.3f by wall time", label.c_str(), cpuA / cpuB,
                ta.manual || tb.manual ? " (whole iterations, set-up included)" : "", wallA / wallB);
    if (!ta.HasRuns() || !tb.HasRuns())
      std::printf(" (of the reported medians)");
    else if (ta.wall.size() > 1 || tb.wall.size() > 1)
      std::printf(" (medians of %zu and %zu runs)", ta.wall.size(), tb.wall.size());
    for (const std::string& c : counters)
      std::printf("; %s %.3g against %.3g", c.c_str(), Counter(ours, c), Counter(reference, c));
    std::printf("\n");
  }

private:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  // One benchmark's times a run (wall and CPU), or, when only aggregates
  // were reported, its medians (one per registration of the name).
  struct Times {
    std::vector<double> wall, cpu, medianWall, medianCpu;
    bool manual = false;
    bool HasRuns() const { return !wall.empty(); }
    double Wall() const { return Median(HasRuns() ? wall : medianWall); }
    double Cpu() const { return Median(HasRuns() ? cpu : medianCpu); }
  };
  double Counter(const std::string& benchmark, const std::string& name) const {
    const auto b = counters_.find(benchmark);
    if (b == counters_.end()) return 0;
    const auto c = b->second.find(name);
    return c == b->second.end() ? 0 : c->second;
  }
  std::map<std::string, Times> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// A bench's main: runs the benchmarks, then prints the ratios
// {label, ours, reference, extras...}, where an extra that is a number is
// the reference's scale and any other names a counter printed beside it.
inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::vector<std::string>>& ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : ratios) {
    double scale = 1.0;
    std::vector<std::string> counters;
    for (size_t i = 3; i < r.size(); ++i) {
      char* end = nullptr;
      const double v = std::strtod(r[i].c_str(), &end);
      if (!r[i].empty() && end && *end == 0)
        scale = v;
      else
        counters.push_back(r[i]);
    }
    reporter.PrintRatio(r[0], r[1], r[2], scale, counters);
  }
  benchmark::Shutdown();
  return 0;
}
