#pragma once
// A console reporter that also remembers each benchmark's real time, so that
// a bench's main can print "ours / reference" ratios after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "label: ratio" of two benchmarks' times when both ran.
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference) const {
    const auto a = times_.find(ours), b = times_.find(reference);
    if (a != times_.end() && b != times_.end() && b->second > 0)
      std::printf("%s: %.3f\n", label.c_str(), a->second / b->second);
  }

private:
  std::map<std::string, double> times_;
};

// A bench's main: runs the benchmarks, then prints the ratios
// {label, ours, reference}.
inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::vector<std::string>>& ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : ratios) reporter.PrintRatio(r[0], r[1], r[2]);
  benchmark::Shutdown();
  return 0;
}
