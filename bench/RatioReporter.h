#pragma once
// A console reporter that also remembers each benchmark's real and CPU
// time, so that a bench's main can print "ours / reference" ratios of both
// after the run. With
// --benchmark_repetitions=N the ratio is that of the two medians (a shared,
// loaded machine makes single runs noisy). Counters named with a ratio are
// printed beside it for both sides (e.g. the error that goes with a time).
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
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
        cpuTimes_[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
        for (const auto& [name, counter] : r.counters) counters_[r.benchmark_name()][name] = counter.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "label: ratio" of two benchmarks' median times when both ran,
  // the reference's time first multiplied by referenceScale (to compare work
  // of different sizes per unit, e.g. per tile), then for each counter named,
  // its value on each side (of the last run).
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference,
                  double referenceScale = 1.0, const std::vector<std::string>& counters = {}) const {
    const auto a = times_.find(ours), b = times_.find(reference);
    if (a == times_.end() || b == times_.end()) return;
    const double ta = Median(a->second), tb = Median(b->second) * referenceScale;
    if (tb <= 0) return;
    if (a->second.size() > 1 || b->second.size() > 1)
      std::printf("%s: %.3f (medians of %zu and %zu runs)", label.c_str(), ta / tb, a->second.size(),
                  b->second.size());
    else
      std::printf("%s: %.3f", label.c_str(), ta / tb);
    // Beside it the ratio of CPU time, which a loaded machine blurs less.
    const double ca = Median(cpuTimes_.at(ours)), cb = Median(cpuTimes_.at(reference)) * referenceScale;
    if (cb > 0) std::printf("; CPU time %.3f", ca / cb);
    for (const std::string& c : counters)
      std::printf("; %s %.3g against %.3g", c.c_str(), Counter(ours, c), Counter(reference, c));
    std::printf("\n");
  }

private:
  double Counter(const std::string& benchmark, const std::string& name) const {
    const auto b = counters_.find(benchmark);
    if (b == counters_.end()) return 0;
    const auto c = b->second.find(name);
    return c == b->second.end() ? 0 : c->second;
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times_, cpuTimes_;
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
