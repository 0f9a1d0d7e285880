#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/AppLog.h"
#include "mesh/Surface.h"
#include "physics/NewtonBinding.h"
#include "startup/Engine.h"

// Surfaces built for the tests, in the engine's convention that a triangle
// (a, b, c) faces along (b - a) x (c - b).

// A flat grid of cols x rows cells in the plane y = 0, from (0, 0, 0) to
// (cols, 0, rows), vertices shared between cells, UV set 0 equal to (x, z),
// two triangles per cell facing +Y.
inline Ref<TSurface> Grid(int cols, int rows) {
  Ref<TSurface> s(new TSurface());
  for (int z = 0; z <= rows; ++z)
    for (int x = 0; x <= cols; ++x) s->AddVertex2(float(x), 0, float(z), 0, 0, 0, float(x), float(z));
  const auto at = [cols](int x, int z) { return z * (cols + 1) + x; };
  for (int z = 0; z < rows; ++z)
    for (int x = 0; x < cols; ++x) {
      s->AddTriangle(at(x, z), at(x, z + 1), at(x + 1, z));
      s->AddTriangle(at(x + 1, z), at(x, z + 1), at(x + 1, z + 1));
    }
  return s;
}

// The unit cube 0..1 as 24 vertices (four per face, none shared between
// faces) and 12 outward-facing triangles.
inline Ref<TSurface> Cube24() {
  Ref<TSurface> s(new TSurface());
  // Each face: its four corners in an order whose triangles (0, 1, 2) and
  // (0, 2, 3) face outward.
  const float faces[6][4][3] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -Z
      {{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},  // +Z
      {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}},  // -X
      {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +X
      {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // +Y
      {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}},  // -Y
  };
  for (const auto& face : faces) {
    const int base = s->CountVertices();
    for (const auto& p : face) s->AddVertex2(p[0], p[1], p[2]);
    s->AddTriangle(base, base + 1, base + 2);
    s->AddTriangle(base, base + 2, base + 3);
  }
  return s;
}

// Engine and physics library started (the surface trees live in the
// library), the log fresh; no world.
class SurfaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitEngine();
    ResetAppLog();
    ASSERT_NE(InitNewton(), 0) << "the physics library beside the test program did not load";
  }
  void TearDown() override { ResetAppLog(); }
};
