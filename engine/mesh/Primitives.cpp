/*
 * Builds five basic solids and flat shapes by appending vertices to a surface and joining the
 * returned vertex numbers into triangles. The plane and cube use fixed corner tables, while the
 * round shapes walk an angle around the Y axis with u falling from 1 to 0. Positions are repeated
 * wherever a normal or UV must differ, as at hard edges, poles and the texture seam. Normals are
 * given directly, derived from the positions, or averaged from the faces, but always before the
 * closing Update, which computes tangents and uploads the streams.
 */
#include "mesh/Primitives.h"

#include "core/Maths.h"
#include "mesh/MeshFunctions.h"

namespace {
// A point at angle a (degrees) of the circle of radius r at height y.
TVec3 OnCircle(double a, double r, float y) {
  // The minus sign makes growing angles run from +Z towards +X: 90 gives (0, y, r) and 180 gives
  // (r, y, 0).
  return TVec3{float(-Cos(a) * r), y, float(Sin(a) * r)};
}

// Appends a vertex with position, normal and UV set 0.
int Vertex(TSurface* s, const TVec3& p, const TVec3& n, float u, float v) {
  return s->AddVertex2(p.x, p.y, p.z, n.x, n.y, n.z, u, v);
}

// Appends a vertex of a flat cap: the circle point at angle a and height y,
// its UV the point's x and z mapped from -1..1 to 0..1.
int CapVertex(TSurface* s, double a, float y, const TVec3& n) {
  // At angle 90 the point is (0, y, 1), which gives UV (0.5, 1).
  const TVec3 p = OnCircle(a, 1, y);
  return Vertex(s, p, n, p.x / 2 + 0.5f, p.z / 2 + 0.5f);
}
}  // namespace

Ref<TMesh> CreatePlane(TEntity* parent) {
  Ref<TMesh> mesh = CreateMesh(parent);
  TSurface* s = CreateSurface(mesh, nullptr);
  const TVec3 up{0, 1, 0};
  Vertex(s, TVec3{-1, 0, -1}, up, 1, 1);
  Vertex(s, TVec3{-1, 0, 1}, up, 0, 1);
  Vertex(s, TVec3{1, 0, 1}, up, 0, 0);
  Vertex(s, TVec3{1, 0, -1}, up, 1, 0);
  // Corner order sets the facing: (B - A) x (C - B) is here (0, 0, 2) x (2, 0, 0) = (0, 4, 0),
  // which points up like the stored normals.
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(2, 3, 0);
  mesh->Update();
  return mesh;
}

Ref<TMesh> CreateCube(TEntity* parent) {
  Ref<TMesh> mesh = CreateMesh(parent);
  TSurface* s = CreateSurface(mesh, nullptr);
  constexpr float h = 0.5f;
  // Each group of four: the near (z = -0.5) or far (z = +0.5) square in the
  // order lower left, upper left, upper right, lower right.
  const TVec3 nearSquare[4] = {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}};
  const TVec3 farSquare[4] = {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}};
  // Groups 0 and 1 are whole faces. Groups 2 and 3 together hold the top and bottom, and 4 and 5
  // the left and right: the top, for example, is vertices 9, 10, 13 and 14. The normal, UV and
  // triangle tables below depend on this order.
  const TVec3* squares[6] = {nearSquare, farSquare, farSquare, nearSquare, farSquare, nearSquare};
  for (int v = 0; v < 4; ++v) s->AddVertex(nearSquare[v]);
  for (int g = 1; g < 6; ++g)
    for (int v = 0; v < 4; ++v) s->AddVertex2(squares[g][v].x, squares[g][v].y, squares[g][v].z);
  const TVec3 normals[24] = {
      {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1},  {0, 0, 1},  {0, 0, 1},  {0, 0, 1},
      {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0}, {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0},
      {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0},  {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0},  {1, 0, 0}};
  const float uvs[24][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1},
                            {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 1}, {1, 0},
                            {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}};
  for (int v = 0; v < 24; ++v) {
    // The first non-zero normal creates the stream, sized for the vertices present, so all 24 are
    // added beforehand.
    s->VertexNormal(v, normals[v].x, normals[v].y, normals[v].z);
    s->VertexTexCoords(v, uvs[v][0], uvs[v][1], 0);
  }
  const int tris[12][3] = {{0, 1, 2},    {0, 2, 3},    {6, 5, 4},   {7, 6, 4},    {14, 13, 9},  {10, 14, 9},
                           {8, 12, 15},  {8, 15, 11},  {22, 18, 19}, {23, 22, 19}, {16, 17, 21}, {16, 21, 20}};
  for (const auto& t : tris) s->AddTriangle(t[0], t[1], t[2]);
  mesh->Update();
  return mesh;
}

// Each of the 2s columns takes 6 vertices for its two pole triangles and 4 for each of its s - 2
// quads. For s = 90 that is 1,080 + 63,360 = 64,440; for s = 91 it is 65,884, too many for 16-bit
// indices.
Ref<TMesh> CreateSphere(int segments, TEntity* parent) {
  // 91 segments and more pass the 65,535 vertices a surface can index.
  if (segments < 2 || segments > 90) return nullptr;
  Ref<TMesh> mesh = CreateMesh(parent);
  TSurface* s = CreateSurface(mesh, nullptr);
  const int seg = segments;
  // The same step serves around and from pole to pole: 4 segments give 45 degrees, so 8 columns
  // and rings 1 to 3 between the poles.
  const double div = 360.0 / (2.0 * seg);
  const float udiv = 1.0f / float(2 * seg), vdiv = 1.0f / float(seg);
  const TVec3 none{0, 0, 0};
  const TVec3 north{0, 1, 0}, south{0, -1, 0};
  // Ring k: height cos(k div), radius sin(k div).
  const auto ring = [&](int k, double a) { return OnCircle(a, Sin(k * div), float(Cos(k * div))); };
  double a = 90;
  float u = 1;
  // With two segments ring 1 is also ring seg - 1, so both pole triangles share the equator's
  // vertices and no quads are needed.
  if (seg == 2) {
    for (int c = 0; c < 4; ++c) {
      const int n = Vertex(s, north, none, u - udiv / 2, 0);
      const int so = Vertex(s, south, none, u - udiv / 2, 1);
      const int v0 = Vertex(s, ring(1, a), none, u, 0.5f);
      a += div;
      if (a >= 360) a -= 360;
      u -= udiv;
      const int v1 = Vertex(s, ring(1, a), none, u, 0.5f);
      s->AddTriangle(n, v0, v1);
      s->AddTriangle(v1, v0, so);
    }
  } else {
    for (int c = 0; c < 2 * seg; ++c) {
      // Each column has its own pole vertices, with u at the column's middle: for 4 segments the
      // first column spans 1 to 0.875 and its poles get 0.9375.
      const int n = Vertex(s, north, none, u - udiv / 2, 0);
      const int so = Vertex(s, south, none, u - udiv / 2, 1);
      const int t0 = Vertex(s, ring(1, a), none, u, vdiv);
      const int b0 = Vertex(s, ring(seg - 1, a), none, u, 1 - vdiv);
      a += div;
      u -= udiv;
      const int t1 = Vertex(s, ring(1, a), none, u, vdiv);
      const int b1 = Vertex(s, ring(seg - 1, a), none, u, 1 - vdiv);
      s->AddTriangle(n, t0, t1);
      s->AddTriangle(b1, b0, so);
    }
    // The quads go around a second time, so angle and u return to the values the pole triangles
    // started from.
    u = 1;
    a = 90;
    for (int c = 0; c < 2 * seg; ++c) {
      // Quads join ring j to ring j + 1; with 4 segments j is 1 and 2, and the pole triangles
      // cover the remaining two bands.
      for (int j = 1; j <= seg - 2; ++j) {
        const int a0 = Vertex(s, ring(j, a), none, u, float(j) * vdiv);
        const int a1 = Vertex(s, ring(j + 1, a), none, u, float(j + 1) * vdiv);
        const int c0 = Vertex(s, ring(j, a + div), none, u - udiv, float(j) * vdiv);
        const int c1 = Vertex(s, ring(j + 1, a + div), none, u - udiv, float(j + 1) * vdiv);
        s->AddTriangle(c0, a0, a1);
        s->AddTriangle(c1, c0, a1);
      }
      u -= udiv;
      a += div;
    }
  }
  // On a sphere around the origin, the direction of a position is also its outward normal.
  for (int v = 0; v < s->CountVertices(); ++v) s->SetVertexNormal(v, s->GetVertexPosition(v).Normalize());
  mesh->Update();
  return mesh;
}

Ref<TMesh> CreateCylinder(int verticalsegments, int solid, TEntity* parent) {
  if (verticalsegments < 3 || verticalsegments > 100) return nullptr;
  const int n = verticalsegments;
  Ref<TMesh> mesh = CreateMesh(parent);
  TSurface* side = CreateSurface(mesh, nullptr);
  const double div = 360.0 / n;
  const float udiv = 1.0f / float(n);
  if (solid == 1) {
    TSurface* cap = CreateSurface(mesh, nullptr);
    const TVec3 up{0, 1, 0}, down{0, -1, 0};
    const int t0 = CapVertex(cap, 90, 1, up), b0 = CapVertex(cap, 90, -1, down);
    int t1 = CapVertex(cap, 90 + div, 1, up), b1 = CapVertex(cap, 90 + div, -1, down);
    // Both caps are fans from their corner at 90 degrees: 4 segments add corners at 270 and 360,
    // giving two triangles per cap. The bottom lists its corners in reverse so that it faces down.
    for (int k = 1; k <= n - 2; ++k) {
      const double a = 90 + (k + 1) * div;
      const int tn = CapVertex(cap, a, 1, up), bn = CapVertex(cap, a, -1, down);
      cap->AddTriangle(t0, t1, tn);
      cap->AddTriangle(bn, b1, b0);
      t1 = tn;
      b1 = bn;
    }
  }
  // The top ring takes vertices 0 to n and the bottom n + 1 to 2n + 1. The last point of each
  // repeats the first position with u 0 instead of 1, closing the texture seam.
  for (float y : {1.0f, -1.0f})
    for (int j = 0; j <= n; ++j) {
      const TVec3 p = OnCircle(90 + j * div, 1, y);
      Vertex(side, p, TVec3{p.x, 0, p.z}, 1 - float(j) * udiv, y > 0 ? 0.0f : 1.0f);
    }
  for (int v = 1; v <= n; ++v) {
    // For n = 4 and v = 1 the corners are 1 and 0 on top, 6 and 5 below.
    const int tl = v, tr = v - 1, bl = n + 1 + v, br = n + v;
    side->AddTriangle(tl, tr, br);
    side->AddTriangle(bl, tl, br);
  }
  mesh->Update();
  return mesh;
}

Ref<TMesh> CreateCone(int segments, int solid, TEntity* parent) {
  if (segments < 3 || segments > 100) return nullptr;
  const int n = segments;
  Ref<TMesh> mesh = CreateMesh(parent);
  TSurface* side = CreateSurface(mesh, nullptr);
  TSurface* base = solid == 1 ? CreateSurface(mesh, nullptr).Get() : nullptr;
  const double div = 360.0 / n;
  const float udiv = 1.0f / float(n);
  const TVec3 apex{0, 1, 0}, none{0, 0, 0};
  double a = 90;
  float u = 1;
  int p = Vertex(side, apex, none, u - udiv / 2, 0);
  int r = Vertex(side, OnCircle(a, 1, -1), none, u, 1);
  int q0 = -1, q1 = -1;
  if (base) q0 = CapVertex(base, a, -1, none);
  a += div;
  int l = Vertex(side, OnCircle(a, 1, -1), none, u - udiv, 1);
  if (base) q1 = CapVertex(base, a, -1, none);
  side->AddTriangle(l, p, r);
  for (int k = 1; k <= n - 1; ++k) {
    // The previous triangle's leading rim vertex becomes this one's trailing one, so neighbours
    // share rim vertices while each has its own apex.
    r = l;
    u -= udiv;
    p = Vertex(side, apex, none, u - udiv / 2, 0);
    a += div;
    l = Vertex(side, OnCircle(a, 1, -1), none, u - udiv, 1);
    if (base) {
      const int qn = CapVertex(base, a, -1, none);
      base->AddTriangle(qn, q1, q0);
      q1 = qn;
    }
    side->AddTriangle(l, p, r);
  }
  // The vertices were added with zero normals; this averages the face normals over equal
  // positions, so the apex copies and the seam shade smoothly. It must precede Update, which
  // uploads the result.
  mesh->UpdateNormals(1);
  mesh->Update();
  return mesh;
}
