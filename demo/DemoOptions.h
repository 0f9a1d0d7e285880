#pragma once
#include <string>
#include <vector>

// The demo's options as its settings and command line give them (keys
// screenres, fullscreen, shadowquality, godrays, ambient_occlusion,
// motionblur, grassshadows; the launcher's map is accepted and not read).
struct TDemoOptions {
  // The window: screenres split at every lower-case "x"; anything but two
  // parts gives 1024 x 768, parts that are not numbers give 0.
  int width = 1024;
  int height = 768;
  // 32 (a full screen) when fullscreen is a non-zero number, else 0 (a window).
  int depth = 0;
  // The engine's shadow quality: the setting 0 gives 0 (off), 1 gives 3
  // (low), 3 gives 1 (high, with doubled shadow maps), anything else 2.
  int shadowQuality = 3;
  int highResShadows = 0;
  // Only the value 1 switches these on.
  bool godrays = false;
  bool ambientOcclusion = false;
  // Motion blur stays on only for a non-zero number.
  bool motionBlur = false;
  // Mesh layers cast shadows for a non-zero number.
  bool grassShadows = false;
};

// The options from the settings (GetApp) in force.
TDemoOptions ReadDemoOptions();

// The fragment shaders of the post filter the options ask for, in the order
// they are loaded (the renderer keeps the last); none for the default one.
std::vector<std::string> PostFilterFragments(const TDemoOptions& options);

// The largest window side the platform can make at all (X11's limit).
constexpr int kMaxWindowSide = 32767;

// Whether a window of width x height can be asked for: both sides at least 1
// and at most limit.
bool WindowSizeAllowed(int width, int height, int limit = kMaxWindowSide);
