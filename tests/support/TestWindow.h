#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Window.h"

// Opens the hidden window a GL test program draws in. On a loaded machine
// the shared virtual X server now and then refuses a connection that the
// next attempt gets; only a display that keeps refusing fails the program.
inline bool OpenTestWindow(int width, int height) {
  const char* display = std::getenv("DISPLAY");
  const int attempts = display && *display ? 4 : 1;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (CreateGraphicsWindow(width, height, 0, 60, GRAPHICS_HIDDEN)) return true;
    if (attempt < attempts) {
      std::fprintf(stderr, "No window on attempt %d of %d; trying again.\n", attempt, attempts);
      std::this_thread::sleep_for(std::chrono::seconds(2 * attempt));
    }
  }
  return false;
}
