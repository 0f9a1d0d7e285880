#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assetgen/formats/Gmf.h"
#include "assetgen/formats/Md3.h"
#include "assetgen/formats/Obj.h"

// A small mesh builder for the demo's models, in the engine's space (Y up,
// +Z forward, left-handed). A triangle (a, b, c) faces the way of
// (b - a) x (c - a), as the engine's primitives do; texture v runs down the
// image. The builder turns a model into a GMF file, an OBJ file (mirrored
// and wound the way the OBJ reader undoes) or an MD3 file.
namespace demoassets {

using assetgen::Float2;
using assetgen::Float3;

struct MeshVertex {
  Float3 p{}, n{};
  Float2 uv{};
};

struct MeshSurface {
  std::string material;  // the material file the surface names, e.g. "crate.mat"
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;  // triangles

  uint32_t Add(const Float3& p, const Float3& n, const Float2& uv);
  void Triangle(uint32_t a, uint32_t b, uint32_t c);
};

struct MeshModel {
  std::vector<MeshSurface> surfaces;
  // The surface of the material, made when missing.
  MeshSurface& Surface(const std::string& material);
  void Bounds(Float3& min, Float3& max) const;
};

// A flat rectangle around centre facing `normal`, its texture's up along
// `up` (perpendicular to normal): 2*halfW wide, 2*halfH high, the texture
// repeating every 1/uvPerMetre metres from the rectangle's top left corner.
// A zero normal override keeps the face normal; otherwise every vertex gets
// `shadeNormal` (vegetation cards lit as if facing up).
void AddRectangle(MeshSurface& s, const Float3& centre, const Float3& normal, const Float3& up, float halfW,
                  float halfH, float uvPerMetre, const Float3& shadeNormal = {0, 0, 0});
// The same with the texture stretched once over the rectangle.
void AddCard(MeshSurface& s, const Float3& centre, const Float3& normal, const Float3& up, float halfW, float halfH,
             const Float3& shadeNormal = {0, 0, 0});
// An axis-aligned box with box-mapped texture coordinates.
void AddBox(MeshSurface& s, const Float3& min, const Float3& max, float uvPerMetre);
// An upright cylinder about the Y axis, u once around, v down its height;
// caps (facing up and down) when asked.
void AddCylinder(MeshSurface& s, float radius, float y0, float y1, int segments, bool caps, float uRepeat,
                 float vRepeat);
// A four-sided pyramid from the rectangle (x0..x1, z0..z1) at height y to
// the apex above its middle.
void AddPyramid(MeshSurface& s, float x0, float z0, float x1, float z1, float y, float apexY, float uvPerMetre);
// A boulder: a subdivided icosahedron of about `radius`, its surface pushed
// in and out by seeded noise and its underside flattened, with smooth
// normals and box-projected texture coordinates.
void AddBoulder(MeshSurface& s, float radius, uint32_t seed);

// The model as one GMF mesh entity with a surface per material and its box.
assetgen::GmfModel ToGmf(const MeshModel& model);
// The model as an OBJ file naming `mtllib`, one "usemtl" group per surface
// named after its material without extension.
assetgen::ObjModel ToObj(const MeshModel& model, const std::string& mtllib);
// The model as an MD3 file of one frame, a surface per engine surface.
assetgen::Md3Model ToMd3(const MeshModel& model, const std::string& name);

}  // namespace demoassets
