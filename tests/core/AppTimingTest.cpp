#include <gtest/gtest.h>

#include "core/AppTiming.h"

namespace {
// Drives the frame clock by hand.
class AppTimingTest : public ::testing::Test {
protected:
  void SetUp() override {
    now = 5e9;  // far from 0: a machine that has been up for two months
    SetAppClock([this] { return now; });
    SetMinimumFrameRate(0);
    SetAppSpeedSmoothing(0.9f);
  }
  void TearDown() override {
    SetAppClock(nullptr);
    SetMinimumFrameRate(0);
  }
  void Frame(double ms) {
    now += ms;
    UpdateAppTime();
  }
  double now;
};
}  // namespace

TEST_F(AppTimingTest, FirstUpdateStartsAtOne) {
  EXPECT_EQ(AppSpeed(), 1.0f);
  EXPECT_EQ(AppTime(), 0.0f);
  Frame(12.25);
  EXPECT_EQ(AppSpeed(), 1.0f);
  EXPECT_EQ(UPS(), 0.0f);
  EXPECT_FLOAT_EQ(AppTime(), 12.25f);  // measured from the clock's start, in full precision
}

TEST_F(AppTimingTest, SpeedMovesATenthOfTheWayEachFrame) {
  Frame(0);
  for (int i = 0; i < 600; ++i) Frame(1000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.0, 0.01);
  // From exactly 1.0, doubled frame time gives 1.1, 1.19, 1.271 ...
  SetAppClock([this] { return now; });
  Frame(0);
  Frame(2000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.1, 0.01);
  Frame(2000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.19, 0.01);
  Frame(2000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.271, 0.01);
  for (int i = 0; i < 200; ++i) Frame(2000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 2.0, 0.02);
}

TEST_F(AppTimingTest, FractionsOfMillisecondsAreNeitherLostNorCountedTwice) {
  Frame(0);
  for (int i = 0; i < 6000; ++i) Frame(1000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.0, 0.001);
  EXPECT_NEAR(AppTime(), 100000.0, 0.1);
}

TEST_F(AppTimingTest, MinimumFrameRateCapsALongFrame) {
  SetMinimumFrameRate(10);
  Frame(0);
  Frame(500);
  EXPECT_NEAR(AppSpeed(), 0.9 + 6.0 * 0.1, 1e-4);  // towards 6, not 30
  SetMinimumFrameRate(30);  // 1000 / 30 in whole milliseconds: 33
  Frame(500);
  EXPECT_NEAR(AppSpeed(), 1.5 * 0.9 + 33 / (1000.0 / 60) * 0.1, 1e-4);
  SetMinimumFrameRate(2000);  // above 1000: no cap
  Frame(500);
  EXPECT_GT(AppSpeed(), 4.0f);
}

TEST_F(AppTimingTest, PausedTimeDoesNotCount) {
  Frame(0);
  Frame(1000.0 / 60);
  EXPECT_EQ(AppPaused(), 0);
  PauseApp();
  EXPECT_NE(AppPaused(), 0);
  now += 1000;
  PauseApp();  // keeps the first pause time
  now += 1000;
  UpdateAppTime();  // nothing moves while paused
  EXPECT_NEAR(AppTime(), 1000.0 / 60, 1e-3);
  ResumeApp();
  EXPECT_EQ(AppPaused(), 0);
  ResumeApp();  // running: nothing
  Frame(1000.0 / 60);
  EXPECT_NEAR(AppSpeed(), 1.0, 1e-4);
}

TEST_F(AppTimingTest, UpsIsMeasuredOverAtLeastOneSecond) {
  Frame(0);
  for (int i = 0; i < 119; ++i) Frame(1000.0 / 120);
  EXPECT_EQ(UPS(), 0.0f);
  Frame(1000.0 / 120 + 5);
  // 121 updates, the first one included, over 1005 ms.
  EXPECT_NEAR(UPS(), 121 / 1.005, 1e-2);
}

TEST_F(AppTimingTest, TimerStopReturnsSeconds) {
  THighResTimer t;
  t.Start();
  const double t0 = t.Time();
  now += 500;
  EXPECT_NEAR(t.Time() - t0, 500.0, 1e-6);
  EXPECT_NEAR(t.Stop(), 0.5, 1e-9);
}
