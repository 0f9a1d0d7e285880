#pragma once
#include <string>

// The program's one graphics window with its OpenGL compatibility context
// (matrix stacks, immediate mode, display lists and ARB shader objects stay
// available). GLEW's entry points are loaded as soon as the context exists.

enum GraphicsFlags : int {
  // Opens the window unmapped: tests and tools draw into framebuffers.
  GRAPHICS_HIDDEN = 1,
};

// Opens the window (depth 0) or a full screen (depth > 0) of width x height
// with a back buffer and a depth buffer, makes its context current and loads
// the GL entry points; false (and nothing left open) when any step fails.
// An open window is closed first.
bool CreateGraphicsWindow(int width, int height, int depth = 0, int hertz = 60, int flags = 0);
// Destroys the context and the window. Delete every GL object first.
void CloseGraphicsWindow();
// True while a graphics window is open.
bool GraphicsWindowOpen();
// The size of the open window's drawable, 0 when none is open: the size the
// window really has (a full screen that no window manager carried out keeps
// the window's first size), measured when the window opens and whenever it
// reports a new size.
int GraphicsWidth();
int GraphicsHeight();
// Measures the drawable's size again (PollSystem calls it when the window
// reports a new size).
void UpdateGraphicsSize();
// Shows the back buffer, then reads the window's events into the input state
// (PollSystem). sync 1 waits for the vertical blank, 0 does not, -1 keeps the
// current setting. Does nothing without a window.
void Flip(int sync = -1);

// The application title: the window caption and the caption of notice boxes.
const std::string& AppTitle();
void SetAppTitle(const std::string& title);

// True when a person can answer a message box: a display is set and the
// process is not running under CI or a test harness (ENGINE_HEADLESS).
bool DisplayIsInteractive();
// Installs the Notify handler that shows an SDL message box when the display
// is interactive and otherwise writes the notice to standard error.
void InstallNotifyHandler();
// The text of the last serious notice that handler showed, empty before the
// first: a program that ends with the same text need not show it again.
const std::string& LastSeriousNotice();

// True when some OpenGL context is current on this thread: GL objects are only
// deleted while one is.
bool GLContextCurrent();
