#pragma once
#include <cstdint>

#include "terrain/Terrain.h"

// Counts the work units of a long terrain operation and calls the progress
// function each time the whole percentage done, truncated, grows: with that
// percentage / 100, so the last call reports 1.0.
class TTerrainProgress {
public:
  TTerrainProgress(const TerrainProgressFunc& func, double total) : func_(func), total_(total) {}
  // One unit done.
  void Step() {
    ++done_;
    if (!func_ || !(total_ > 0)) return;
    const int percent = int(done_ / total_ * 100.0);
    if (percent > last_) {
      last_ = percent;
      func_(float(percent) / 100.0f);
    }
  }

  // n units done: the same calls as n Steps, without a test per unit when
  // nobody listens.
  void Steps(int64_t n) {
    if (!func_ || !(total_ > 0)) {
      done_ += double(n);
      return;
    }
    for (int64_t i = 0; i < n; ++i) Step();
  }

private:
  const TerrainProgressFunc& func_;
  double total_;
  double done_ = 0;
  int last_ = 0;
};
