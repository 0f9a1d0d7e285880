#pragma once
#include <string>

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

// Runs the whole program. Returns its exit status: 0 after Escape or a
// closed window (the settings file is written as the program ends); 1 after
// a fatal error, reported by ReportFatal.
int RunDemo(int argc, char** argv);

// Shows a fatal error's text: on standard error (or in a message box when
// someone can answer one) and in the log, once. A FatalError raised by the
// log's first error carries "Error: " before the text and is in the log
// already.
void ReportFatal(const std::string& text);
