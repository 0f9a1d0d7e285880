#pragma once
// GL test programs of the mesh readers: a hidden window for the whole
// program (surfaces upload on load), a fresh current world per test, and
// the abstract lookup emptied afterwards.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/AppLog.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "loaders/LoaderTestSupport.h"
#include "loaders/MeshLoader.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "resources/AbstractStream.h"
#include "support/EngineWindow.h"
#include "support/LogCapture.h"
#include "world/World.h"

class LoaderGL : public ::testing::Test {
protected:
  void SetUp() override {
    AppLog("Test");
    world = new TWorld();
  }
  void TearDown() override {
    ClearAbstractPaths();
    FreeWorld(world);
    world = nullptr;
  }
  // Entities the hidden world of master meshes holds now.
  static size_t HiddenEntities() {
    auto* hidden = MeshReferenceWorld().Get();
    return hidden ? hidden->entities.Count() : 0;
  }

  TempDir dir;
  Ref<TWorld> world;
};

namespace loadertest {

// Loads every damaged copy through LoadMesh (each under its own name, so
// that nothing is served from the cache) and frees what loads; returns how
// many loaded.
inline int LoadAll(const TempDir& dir, const std::string& ext, const std::vector<std::vector<uint8_t>>& files) {
  int loaded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = std::string("c").append(std::to_string(i)).append(".").append(ext);
    Ref<TMesh> mesh = LoadMesh(loadertest::Save(dir, name, files[i]), nullptr, 0);
    if (mesh) {
      ++loaded;
      mesh->Free();
    }
  }
  return loaded;
}

inline std::vector<std::vector<uint8_t>> Truncations(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t n = 0; n < file.size(); ++n) out.emplace_back(file.begin(), file.begin() + long(n));
  return out;
}

inline std::vector<std::vector<uint8_t>> RandomDamage(const std::vector<uint8_t>& file, int copies, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> out;
  for (int c = 0; c < copies; ++c) {
    std::vector<uint8_t> f = file;
    const int hits = 1 + int(rng() % 8);
    for (int h = 0; h < hits; ++h) {
      const size_t at = rng() % f.size();
      // Mostly whole 32-bit values, which is where counts and offsets live.
      if (rng() % 2 && at + 4 <= f.size()) {
        const uint32_t v = (rng() % 3 == 0) ? 0x7FFFFFFFu : (rng() % 2 ? 0xFFFFFFFFu - rng() % 16 : rng());
        std::memcpy(&f[at & ~size_t(3)], &v, std::min<size_t>(4, f.size() - (at & ~size_t(3))));
      } else {
        f[at] = uint8_t(rng());
      }
    }
    out.push_back(f);
  }
  return out;
}


// Draws a mesh's surfaces into an offscreen target, seen from the origin
// looking along +Z at the mesh placed at (0, 0, 3), back faces culled the
// engine's way (front faces clockwise on screen), lit by a light at the
// eye; returns the red byte at the centre.
inline int CentreBrightness(TMesh* mesh, const TVec3& offset) {
  Ref<TBuffer> target = CreateBuffer(32, 32, BUFFER_COLOR | BUFFER_DEPTH);
  SetBuffer(target);
  SetShader(nullptr);
  glViewport(0, 0, 32, 32);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 100);
  glScalef(1, 1, -1);  // left-handed: +Z into the screen
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float light[4] = {0, 0, -1, 0}, white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glTranslatef(offset.x, offset.y, 3 + offset.z);
  for (TSurface* s : mesh->surfaces) s->Draw();
  uint8_t rgba[4] = {0, 0, 0, 0};
  glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  SetBuffer(BackBuffer());
  return rgba[0];
}

}  // namespace loadertest
