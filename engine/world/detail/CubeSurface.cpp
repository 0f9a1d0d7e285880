/*
 * Draws a unit cube from client memory with fixed-function OpenGL and intersects line segments
 * with it on the CPU. DrawBegin, DrawMid and DrawEnd must run in that order, since the first sets
 * the array state that the second draws from and the last switches it off. RayCast touches no GL
 * state and tests the same half-unit bounds as the drawn vertices.
 */
#include "world/detail/CubeSurface.h"

#include <GL/glew.h>

#include <cmath>

#include "world/World.h"

namespace {
// Two triangles per face, clockwise seen from outside (the engine's front faces).
const float kCube[36 * 3] = {
    // -Z
    -.5f, -.5f, -.5f, -.5f, .5f, -.5f, .5f, .5f, -.5f, -.5f, -.5f, -.5f, .5f, .5f, -.5f, .5f, -.5f, -.5f,
    // +Z
    .5f, -.5f, .5f, .5f, .5f, .5f, -.5f, .5f, .5f, .5f, -.5f, .5f, -.5f, .5f, .5f, -.5f, -.5f, .5f,
    // -X
    -.5f, -.5f, .5f, -.5f, .5f, .5f, -.5f, .5f, -.5f, -.5f, -.5f, .5f, -.5f, .5f, -.5f, -.5f, -.5f, -.5f,
    // +X
    .5f, -.5f, -.5f, .5f, .5f, -.5f, .5f, .5f, .5f, .5f, -.5f, -.5f, .5f, .5f, .5f, .5f, -.5f, .5f,
    // +Y
    -.5f, .5f, -.5f, -.5f, .5f, .5f, .5f, .5f, .5f, -.5f, .5f, -.5f, .5f, .5f, .5f, .5f, .5f, -.5f,
    // -Y
    -.5f, -.5f, .5f, -.5f, -.5f, -.5f, .5f, -.5f, -.5f, -.5f, -.5f, .5f, .5f, -.5f, -.5f, .5f, -.5f, .5f,
};
}  // namespace

void TCubeSurface::DrawBegin() {
  // With a buffer still bound, glVertexPointer would take kCube as an offset into that buffer
  // instead of an address.
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, kCube);
}

void TCubeSurface::DrawMid() {
  glDrawArrays(GL_TRIANGLES, 0, 36);
  TWorld::indicesDrawn += 36;
}

void TCubeSurface::DrawEnd() { glDisableClientState(GL_VERTEX_ARRAY); }

int TCubeSurface::RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float, int) {
  // Slab test; t is the entry parameter along p0..p1.
  const float o[3] = {p0.x, p0.y, p0.z};
  const float dv[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  float tmin = 0, tmax = 1;
  int axis = -1;
  float sign = 0;
  for (int a = 0; a < 3; ++a) {
    // A segment parallel to these two planes would divide by nearly zero. It misses if it starts
    // outside them; otherwise this axis sets no limit.
    if (std::fabs(dv[a]) < 1e-12f) {
      if (o[a] < -0.5f || o[a] > 0.5f) return 0;
      continue;
    }
    float t0 = (-0.5f - o[a]) / dv[a], t1 = (0.5f - o[a]) / dv[a];
    // Moving towards plus enters through the low face, whose normal is -1; swapped parameters mean
    // the opposite direction. From x = -2 to 2, t0 is 1.5 / 4 = 0.375, so the hit is at x = -0.5.
    float s = -1;
    if (t0 > t1) {
      std::swap(t0, t1);
      s = 1;
    }
    // The strict test lets the earlier axis keep the normal on a tie. A start inside the cube
    // leaves tmin at 0 and axis at -1, giving p0 and a zero normal.
    if (t0 > tmin) {
      tmin = t0;
      axis = a;
      sign = s;
    }
    tmax = std::fmin(tmax, t1);
    if (tmin > tmax) return 0;
  }
  position = TVec3{o[0] + dv[0] * tmin, o[1] + dv[1] * tmin, o[2] + dv[2] * tmin};
  normal = TVec3{axis == 0 ? sign : 0.0f, axis == 1 ? sign : 0.0f, axis == 2 ? sign : 0.0f};
  return 1;
}
