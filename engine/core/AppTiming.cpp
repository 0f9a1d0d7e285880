/*
 * Turns clock readings into a current time, a smoothed speed factor and an updates-per-second
 * figure. Readings come from the installed clock, or the steady clock when none is set, through
 * one shared timer that counts milliseconds from its creation. UpdateAppTime advances the shared
 * state, which the getters only read. While paused it changes nothing.
 */
#include "core/AppTiming.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Startup.h"

namespace {
double SteadyMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Goes through 64 bits because converting a double beyond the int range directly is undefined.
int Millisecs() { return int(int64_t(SteadyMs())); }

namespace {
AppClock& Clock() {
  static AppClock clock;
  return clock;
}

double Now() { return Clock() ? Clock()() : SteadyMs(); }

constexpr float kDesiredLoopTime = 1000.0f / 60.0f;

struct TimingState {
  Ref<THighResTimer> timer;
  float ups = 0;
  int iterator = 0;
  double currentTime = 0;
  bool paused = false;
  double pauseStart = 0;
  float speed = 1;
  bool updated = false;        // an update has happened
  double lastUpdateTime = 0;   // time of the last update
  double lastUPSTime = 0;
  float minFrameSpeed = 0;
  float smoothing = 0.9f;
};

TimingState& State() {
  static TimingState st;
  return st;
}

THighResTimer* Timer() {
  auto& st = State();
  if (!st.timer) st.timer = new THighResTimer;
  return st.timer;
}
}  // namespace

void SetAppClock(AppClock clock) {
  Clock() = std::move(clock);
  // The origin must come from the new clock; ResetAppTiming then keeps this timer.
  State().timer = new THighResTimer;
  ResetAppTiming();
}

THighResTimer::THighResTimer() : origin_(Now()) {}
double THighResTimer::Time() const { return Now() - origin_; }
void THighResTimer::Start() { startTime_ = Time(); }
double THighResTimer::Stop() {
  stopTime_ = Time();
  return (stopTime_ - startTime_) / 1000.0;
}

void UpdateAppTime() {
  auto& st = State();
  if (st.paused) return;
  const double time = Timer()->Time();
  if (!st.updated) {
    st.updated = true;
    st.speed = 1;
    st.lastUpdateTime = time;
    st.currentTime = time;
    st.lastUPSTime = time;
  } else {
    double elapsed = time - st.lastUpdateTime;
    // Limits what a stall adds to the speed: with a cap of 100 ms, a 500 ms frame counts as 100.
    // The current time still advances in full.
    if (st.minFrameSpeed > 0) elapsed = std::min<double>(elapsed, st.minFrameSpeed);
    // With smoothing 0.9 and speed 1, a frame of 33.3 ms (twice the desired time) gives 0.9 + 2 *
    // 0.1 = 1.1.
    st.speed = float(st.speed * st.smoothing + (elapsed / kDesiredLoopTime) * (1.0 - st.smoothing));
    st.currentTime = time;
    // Kept exact: a last time truncated to whole milliseconds would count
    // each frame's fraction twice (once in its own frame, once in the next)
    // and bias the speed upwards by up to 6% at 60 Hz.
    st.lastUpdateTime = time;
  }
  ++st.iterator;
  const double since = st.currentTime - st.lastUPSTime;
  if (since >= 1000) {
    st.ups = float(st.iterator / (since / 1000.0));
    st.lastUPSTime = st.currentTime;
    st.iterator = 0;
  }
}

float AppTime() { return float(State().currentTime); }
float AppSpeed() { return State().speed; }
float UPS() { return State().ups; }

int AppPaused() {
  const auto& st = State();
  if (!st.paused) return 0;
  // At least 1, so that a pause begun at time 0 still reads as paused.
  return int(std::clamp(st.pauseStart, 1.0, double(INT32_MAX)));
}

void PauseApp() {
  auto& st = State();
  if (st.paused) return;
  st.paused = true;
  st.pauseStart = Timer()->Time();
}

void ResumeApp() {
  auto& st = State();
  if (!st.paused) return;
  // Leaves the pause out of the next frame: last update 1000, paused at 1010, resumed at 5010
  // gives 5000.
  if (st.updated) st.lastUpdateTime += Timer()->Time() - st.pauseStart;
  st.paused = false;
  st.pauseStart = 0;
}

// Whole milliseconds: 60 gives 16. 0 removes the cap.
void SetMinimumFrameRate(int fps) { State().minFrameSpeed = fps == 0 ? 0.0f : float(1000 / fps); }

void SetAppSpeedSmoothing(float weight) { State().smoothing = weight; }
float AppSpeedSmoothing() { return State().smoothing; }

void ResetAppTiming() {
  auto& st = State();
  Ref<THighResTimer> timer = st.timer;
  st = TimingState{};
  st.timer = timer;
}

void InitAppTiming() {
  static bool done = false;
  if (!RunOnce(done)) return;
  Timer();
}
