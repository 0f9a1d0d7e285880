#pragma once
// What the scene-reader harnesses share: the engine started once with a
// hidden window and a world, the log and notices kept quiet, and each input
// written to one temporary file that the readers open by path. Without a
// display (or the physics library beside the harness) only the parsing
// stages run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/AppLog.h"
#include "core/Notify.h"
#include "physics/Newton.h"
#include "platform/Window.h"
#include "world/Engine.h"
#include "entity/World.h"

namespace scenefuzz {

// The world the whole loads build into; Null when only parsing runs.
inline TWorld*& World() {
  static TWorld* world = nullptr;
  return world;
}

inline void Start() {
  AppLogMode(0);
  SetNotifyHandler([](const std::string&, bool) {});
  InitEngine();
  if (!InitNewton() || !CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) return;
  World() = CreateWorld();
}

// Writes the input to the harness's temporary file (named with the given
// extension) and returns its path; "" when it cannot be written.
inline std::string InputFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::string path = "/tmp/scenefuzz." + std::to_string(getpid()) + "." + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const bool ok = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  return ok ? path : "";
}

}  // namespace scenefuzz
