#pragma once
// Fixtures of every mesh format, made with the asset generator's writers,
// and helpers to put them on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assetgen/formats/Gmf.h"
#include "assetgen/formats/Md3.h"
#include "assetgen/formats/Obj.h"
#include "core/TempDir.h"

namespace loadertest {

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A unit cube centred on the origin in the OBJ file's own right-handed
// space: counter-clockwise quads seen from outside, one UV and one normal
// per corner, after a "g" line.
inline assetgen::ObjModel ObjCube() {
  assetgen::ObjModel m;
  m.positions = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f},
                 {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}};
  m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.normals = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const int quads[6][4] = {{1, 2, 3, 4}, {6, 5, 8, 7}, {2, 6, 7, 3}, {5, 1, 4, 8}, {4, 3, 7, 8}, {5, 6, 2, 1}};
  assetgen::ObjGroup g;
  g.name = "cube";
  for (int f = 0; f < 6; ++f) {
    assetgen::ObjFace face;
    for (int k = 0; k < 4; ++k) face.push_back({quads[f][k], k + 1, f + 1});
    g.faces.push_back(face);
  }
  m.groups.push_back(g);
  return m;
}

// The unit cube 0..1 in the engine's own convention (a triangle a, b, c
// faces along (b - a) x (c - b)): 24 vertices with normals and UVs, 12
// outward triangles, as one GMF surface.
inline assetgen::GmfSurface GmfCubeSurface() {
  const float faces[6][4][3] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},
      {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
      {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}};
  const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  std::vector<assetgen::Float3> p, n;
  std::vector<assetgen::Float2> t;
  assetgen::GmfIndexArray idx;
  for (int f = 0; f < 6; ++f) {
    const uint32_t base = uint32_t(p.size());
    for (int k = 0; k < 4; ++k) {
      p.push_back({faces[f][k][0], faces[f][k][1], faces[f][k][2]});
      n.push_back({normals[f][0], normals[f][1], normals[f][2]});
      t.push_back({float(k & 1), float(k >> 1)});
    }
    idx.indices.insert(idx.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  assetgen::GmfSurface s;
  s.arrays = {assetgen::GmfPositions(p), assetgen::GmfNormals(n), assetgen::GmfTexCoords(t)};
  s.indexArrays = {idx};
  return s;
}

// One MESH holding the cube surface.
inline assetgen::GmfModel GmfCube() {
  assetgen::GmfModel m;
  assetgen::GmfEntity e;
  e.surfaces = {GmfCubeSurface()};
  m.entities = {e};
  return m;
}

// An MD3 model of two surfaces: a quad of two triangles sharing an edge,
// and a single triangle, with encoded normals and UVs.
inline assetgen::Md3Model Md3TwoSurfaces() {
  using assetgen::Md3EncodeVertex;
  assetgen::Md3Model m;
  assetgen::Md3Surface quad;
  quad.name = "quad";
  quad.frames = {{Md3EncodeVertex({0, 0, 0}, {0, 1, 0}), Md3EncodeVertex({1, 0, 0}, {0, 1, 0}),
                  Md3EncodeVertex({1, 0, 1}, {0, 1, 0}), Md3EncodeVertex({0, 0, 1}, {0, 1, 0})}};
  quad.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  quad.triangles = {{0, 1, 2}, {0, 2, 3}};
  assetgen::Md3Surface tri;
  tri.name = "tri";
  tri.frames = {{Md3EncodeVertex({0, 1, 0}, {1, 0, 0}), Md3EncodeVertex({0, 2, 0}, {1, 0, 0}),
                 Md3EncodeVertex({0, 2, 1}, {1, 0, 0})}};
  tri.texcoords = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}};
  tri.triangles = {{0, 1, 2}};
  m.surfaces = {quad, tri};
  return m;
}

// Writes bytes into the folder under a name; returns the full path.
inline std::string Save(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  return dir.Write(name, Text(bytes));
}

}  // namespace loadertest
