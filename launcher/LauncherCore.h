#pragma once
#include <string>
#include <vector>

// The launcher without its window: the level list, the choices and their
// settings keys, the demo's argument vector and starting the demo.

// The items of the resolution and shadow combo boxes, in order.
extern const std::vector<std::string> kLauncherResolutions;
extern const std::vector<std::string> kLauncherShadowNames;

// The state of the launcher's controls. An index of -1 means no selection.
struct TLauncherChoices {
  int level = 0;
  int resolution = 1;  // 800x600
  int shadow = 1;      // low
  bool fullscreen = false;
  bool godrays = false;
  bool motionblur = false;
  bool ambientOcclusion = false;
};

// The levels of a scenes folder: every file whose extension is "qmp" in any
// case, except "default.qmp", by name without the extension, sorted so that
// a remembered index picks the same level again. A missing folder gives none.
std::vector<std::string> ListLevels(const std::string& scenesDir);

// An index fitted to a list of count items: -1 for an empty list, otherwise
// clamped into 0..count-1 (a saved index can outlive a shrunken list).
int ClampIndex(int index, int count);

// The choices remembered in the settings (keys gadget0 to gadget6), fitted to
// a level list of levelCount items and to the fixed combo boxes.
TLauncherChoices LoadChoices(int levelCount);
// Stores the choices under gadget0 to gadget6; saved when the program ends.
void StoreChoices(const TLauncherChoices& choices);

// The demo's argument vector, program path first: "+map scenes\<level>.qmp"
// (left out when no level is selected), then screenres, shadowquality,
// fullscreen, godrays, motionblur and ambient_occlusion with their values.
// Every value is one argument, whatever characters it holds.
std::vector<std::string> DemoArguments(const std::string& demoPath,
                                       const std::vector<std::string>& levels,
                                       const TLauncherChoices& choices);

// The outcome of running a program to its end.
struct TRunResult {
  bool started = false;  // false: error says why
  int exitCode = -1;     // -1 when it did not end with an exit code
  std::string error;
};

// Starts argv[0] (a path, never searched and never passed to a shell) with
// argv as its arguments, the current environment and working directory, and
// waits without a time limit until it ends.
TRunResult RunProgram(const std::vector<std::string>& argv);
