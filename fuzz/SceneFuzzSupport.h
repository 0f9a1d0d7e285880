#pragma once
// What the scene-reader harnesses share: the engine started once with a
// hidden window and a world, so that every input is loaded whole into it,
// and a temporary folder of the harness's own for the input files, which
// the readers open by path. A harness that cannot make its world says why
// and stops: fuzzing only the parsers would look like a run of the loads.
// Include it from one file per harness (it defines the leak checker's
// suppressions).
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Notify.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "tests/support/TestWindow.h"
#include "startup/Engine.h"
#include "world/World.h"

// Leaks inside the system libraries behind the window and the GL context
// (the same list as the tests'); none of them is the engine's to free, and
// libFuzzer would report each as a crash of the input that ran into it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\nleak:libLLVM\n"
         "leak:libX11.so\nleak:libSDL2\n";
}

namespace scenefuzz {

// The world the whole loads build into.
inline TWorld*& World() {
  static TWorld* world = nullptr;
  return world;
}

// The harness's temporary folder: made at start, removed at a normal exit
// (after a crash it stays, with the input that ran last).
inline std::string& Folder() {
  static std::string folder;
  return folder;
}

[[noreturn]] inline void Stop(const std::string& why) {
  std::fprintf(stderr, "scenefuzz: %s; the harness loads every input whole and stops here.\n", why.c_str());
  std::exit(1);
}

inline void Start() {
  std::string folder = (std::filesystem::temp_directory_path() / "scenefuzz.XXXXXX").string();
  if (!mkdtemp(folder.data())) Stop("no temporary folder (" + std::string(std::strerror(errno)) + ")");
  Folder() = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
  });
  // Mesa's software renderer on the calling thread and without its disk
  // cache, as in the tests: its threads race the leak checker otherwise.
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  // The log stays on while the engine starts, so that a world that cannot
  // be made is explained; it goes off for the inputs, whose warnings would
  // only slow the run.
  SetAppLogPath(folder + "/start.log");
  SetNotifyHandler([](const std::string& text, bool) { std::fprintf(stderr, "scenefuzz: notice: %s\n", text.c_str()); });
  InitEngine();
  if (!InitNewton()) Stop("the physics library did not load from " + AppDir() + "/libnewton.so");
  if (!OpenTestWindow(64, 64))
    Stop("no OpenGL window (run it under xvfb-run -a -s \"-screen 0 1280x1024x24\")");
  World() = CreateWorld();
  if (!World()) Stop("no world (the log above says why)");
  AppLogMode(0);
  SetNotifyHandler([](const std::string&, bool) {});
  std::fprintf(stderr, "scenefuzz: whole loads into a world, inputs written to %s\n", folder.c_str());
}

// Writes the input to the harness's input file (named with the given
// extension) in its folder and returns its path; "" when it cannot be
// written.
inline std::string InputFile(const uint8_t* data, size_t size, const char* extension) {
  const std::string path = Folder() + "/input." + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const bool ok = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  return ok ? path : "";
}

}  // namespace scenefuzz
