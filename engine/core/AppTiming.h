#pragma once
#include <functional>

#include "core/Object.h"

// Frame timing: AppSpeed is a smoothed frame-time factor, 1.0 at 60 updates
// per second, that scales per-frame motion; AppTime is the time of the last
// update in milliseconds since the clock started.

// The clock behind every timer: milliseconds from any fixed origin.
// std::chrono::steady_clock unless a test installs its own.
using AppClock = std::function<double()>;
// Installs a clock (an empty function restores steady_clock), creates a new
// frame timer on it and resets the frame-timing state.
void SetAppClock(AppClock clock);

// Whole milliseconds of the system's steady clock from a fixed origin (not
// the application clock: a test's clock does not move it). What the render,
// update and physics statistics time themselves with, so they count alike.
int Millisecs();

// A timer on the application clock. Times are measured from the timer's
// creation in double precision, so they keep sub-millisecond resolution
// however long the machine has been up.
class THighResTimer : public Object {
public:
  THighResTimer();
  // Milliseconds since this timer was created.
  double Time() const;
  void Start();
  // Seconds (not milliseconds) since the last Start.
  double Stop();

private:
  double origin_;
  double startTime_ = 0, stopTime_ = 0;
};

// Measures one frame; the main loop calls it once per frame. Does nothing
// while paused.
void UpdateAppTime();
// Milliseconds of the last update since the clock started (0 before it).
float AppTime();
// The smoothed frame-time factor (1 before the first update).
float AppSpeed();
// Updates per second, refreshed about once a second (0 until measured).
float UPS();
// Non-zero while paused.
int AppPaused();
// Stops the clock; a second pause keeps the first pause time.
void PauseApp();
// Restarts the clock; the paused interval does not count as frame time.
void ResumeApp();
// Caps the time one frame may count at 1000 / fps whole milliseconds; fps 0,
// negative or above 1000 removes the cap.
void SetMinimumFrameRate(int fps);
// The weight of the previous speed in the smoothing (0.9 at start).
void SetAppSpeedSmoothing(float weight);
float AppSpeedSmoothing();

// Back to the state before the first update, on the current clock.
void ResetAppTiming();

// Unit start-up (run once): creates the frame timer.
void InitAppTiming();
