#pragma once
// A console reporter that also remembers each benchmark's real time, so that
// a bench's main can print "ours / reference" ratios after the run. With
// --benchmark_repetitions=N the ratio is that of the two medians (a shared,
// loaded machine makes single runs noisy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "label: ratio" of two benchmarks' median times when both ran,
  // the reference's time first multiplied by referenceScale (to compare work
  // of different sizes per unit, e.g. per tile).
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference,
                  double referenceScale = 1.0) const {
    const auto a = times_.find(ours), b = times_.find(reference);
    if (a == times_.end() || b == times_.end()) return;
    const double ta = Median(a->second), tb = Median(b->second) * referenceScale;
    if (tb <= 0) return;
    if (a->second.size() > 1 || b->second.size() > 1)
      std::printf("%s: %.3f (medians of %zu and %zu runs)\n", label.c_str(), ta / tb, a->second.size(),
                  b->second.size());
    else
      std::printf("%s: %.3f\n", label.c_str(), ta / tb);
  }

private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times_;
};

// A bench's main: runs the benchmarks, then prints the ratios
// {label, ours, reference} or {label, ours, reference, reference scale}.
inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::vector<std::string>>& ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : ratios) reporter.PrintRatio(r[0], r[1], r[2], r.size() > 3 ? std::stod(r[3]) : 1.0);
  benchmark::Shutdown();
  return 0;
}
