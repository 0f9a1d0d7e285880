#pragma once
#include <vector>

#include "core/ConfinedOpen.h"

// The ways of opening beneath a folder that a test tries in turn: the
// component walk always, openat2 where the kernel has it.
inline std::vector<TBeneathWay> BeneathWays() {
  std::vector<TBeneathWay> ways{TBeneathWay::Walk};
  if (HaveOpenat2()) ways.push_back(TBeneathWay::Openat2);
  return ways;
}

inline const char* BeneathWayName(TBeneathWay way) { return way == TBeneathWay::Walk ? "walk" : "openat2"; }
