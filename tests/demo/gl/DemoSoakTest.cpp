// Five minutes of the demo walking in a circle: its memory stays flat once
// the first minute is over, and its log stays clean. This test has the ctest
// label "soak" and runs beside the rest of the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "DemoSession.h"

namespace {

// Resident memory of a process in kB; 0 when it cannot be read.
long ResidentKb(pid_t pid) {
  std::istringstream in(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

TEST(DemoSoak, WalkingInACircleForFiveMinutesKeepsMemoryFlat) {
  using namespace std::chrono;
  DemoSession demo;
  // The suite runs sanitized builds only. AddressSanitizer's resident memory
  // grows by design while it fills its quarantine of freed blocks (256 MB by
  // default), which would hide or fake a growth of the demo's own. With a
  // quarantine of 1 MB, freed memory is reused at once and the resident
  // memory follows what the demo holds (plus shadow memory, which follows it
  // too). Use-after-free within the tiny quarantine is still caught.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asan = std::string(inherited ? inherited : "") + (inherited && *inherited ? ":" : "") +
                           "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
  ASSERT_TRUE(demo.Start({"+screenres", "640x480"}, {{"ASAN_OPTIONS", asan}}));
  const auto start = steady_clock::now();
  const auto minute = start + seconds(60), end = start + minutes(5);

  demo.KeyDown("w");
  long afterMinute = 0, peak = 0, last = 0;
  while (steady_clock::now() < end && demo.Running()) {
    // Turning steadily while walking: a circle.
    demo.MovePointer(12, 0);
    std::this_thread::sleep_for(milliseconds(500));
    last = ResidentKb(demo.Pid());
    if (steady_clock::now() >= minute) {
      if (afterMinute == 0) afterMinute = last;
      peak = std::max(peak, last);
    }
  }
  demo.KeyUp("w");
  ASSERT_TRUE(demo.Running()) << demo.Err();
  EXPECT_FALSE(demo.NextFrame().Empty()) << "still drawing";
  demo.Key("Escape");
  EXPECT_EQ(demo.End(), 0) << demo.Err();
  EXPECT_EQ(Complaints(demo.Log()), std::vector<std::string>{}) << demo.Log();

  ASSERT_GT(afterMinute, 0);
  std::printf("Resident memory: %ld kB after the first minute, %ld kB at the end, %ld kB at most\n", afterMinute,
              last, peak);
  EXPECT_LT(double(last - afterMinute) / double(afterMinute), 0.05)
      << "resident kB after a minute " << afterMinute << ", at the end " << last << ", peak " << peak;
  EXPECT_LT(double(peak - afterMinute) / double(afterMinute), 0.05)
      << "resident kB after a minute " << afterMinute << ", peak " << peak;
}

}  // namespace
