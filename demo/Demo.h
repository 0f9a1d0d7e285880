#pragma once
#include <string>

#include "core/Object.h"

class TPlayer;
class TRender;
class TWorld;

// The demo program: the module start-up, the start-up of the program body,
// the frame loop until Escape or a closed window, and the end.

// Collision types: the player's controller is a body; scene entities take
// theirs from their collisiontype key.
constexpr int COLLISION_BODY = 1;
constexpr int COLLISION_SCENE = 2;

// The fatal start-up errors.
extern const char* const kFailedWindow;  // "Failed to create graphics window."
extern const char* const kFailedWorld;   // "Failed to create world."
extern const char* const kFailedScene;   // "Failed to load scene."

// Everything before the program body: enters the program's folder, starts
// the engine, reads the settings (file, then command line) and starts the
// demo's own units.
void DemoModuleStartup(int argc, char** argv);

// The program body: the main world, the renderer and the player, which live
// until the process ends.
class TDemo {
public:
  // Opens the window, makes the world and the renderer, loads and processes
  // the scene and places the player; FatalError with kFailedWindow,
  // kFailedWorld or kFailedScene (or the renderer's own) when a step fails.
  void StartUp();
  // One pass of the main loop (update, draw, show); false, doing nothing,
  // once Escape was hit or the window was closed.
  bool Frame();
  // Frames until Frame says to stop.
  void Loop();
  void End();

  Ref<TWorld> world;
  Ref<TRender> render;
  Ref<TPlayer> player;
};

// Runs the whole program. Returns its exit status: 0 after Escape or a
// closed window (the settings file is written as the program ends); 1 after
// a fatal error, reported by ReportFatal.
int RunDemo(int argc, char** argv);

// Shows a fatal error's text: on standard error (or in a message box when
// someone can answer one) and in the log, once. A FatalError raised by the
// log's first error carries "Error: " before the text and is in the log
// already; one whose text a unit has just shown as a serious notice is not
// shown again.
void ReportFatal(const std::string& text);
