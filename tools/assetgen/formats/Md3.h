#pragma once
#include <optional>
#include <string>
#include <vector>

#include "assetgen/formats/Bytes.h"

// MD3 version 15 models: a 108-byte file header, frame records (56 bytes),
// tags (112 bytes), then the surfaces, each a 108-byte header followed by
// its shaders (68 bytes each), triangles (3 x int32), texture coordinates
// (2 x float) and vertex records (3 x int16 in 1/64 units, then the normal
// as the bytes lng, lat) for every frame, frame 0 first. All little-endian;
// surface offsets count from the surface's start. Names are fixed fields,
// cut or zero-padded.
namespace assetgen {

struct Md3Vertex {
  int16_t x = 0, y = 0, z = 0;  // file axes, 1/64 units
  uint8_t lng = 0, lat = 0;     // encoded normal, first byte lng
  bool operator==(const Md3Vertex&) const = default;
};

// The vertex record of an engine-space position and unit normal: the file's
// y and z are the engine's z and y, coordinates are divided by `scale` (the
// reader's import scale) and stored x 64, rounded and clamped to int16; the
// normal is encoded so that the reader's decoding (nx = cos lat sin lng,
// ny = cos lng, nz = sin lat sin lng, angles in 1/256 turns) gives it back
// to within the bytes' precision.
Md3Vertex Md3EncodeVertex(const Float3& position, const Float3& normal, float scale = 1.0f);

struct Md3Shader {
  std::string name;  // 64-byte field
  int32_t index = 0;
};

// Written in place of the true header values when set.
struct Md3SurfaceLies {
  std::optional<int32_t> numFrames, numShaders, numVertices, numTriangles;
  std::optional<int32_t> offsetTriangles, offsetShaders, offsetTexcoords, offsetVertices, offsetEnd;
};

struct Md3Surface {
  std::string ident = "IDP3";  // 4-byte field
  std::string name;            // 64-byte field
  int32_t flags = 0;
  // Vertex records per frame, frame 0 first; every frame has the vertex count
  // of frame 0 (throws std::invalid_argument otherwise).
  std::vector<std::vector<Md3Vertex>> frames;
  std::vector<Float2> texcoords;  // one per vertex (s, t)
  std::vector<std::array<int32_t, 3>> triangles;
  std::vector<Md3Shader> shaders;
  Md3SurfaceLies lies;
};

struct Md3Frame {
  Float3 min{}, max{}, origin{};
  float radius = 0;
  std::string name;  // 16-byte field
};

struct Md3Tag {
  std::string name;  // 64-byte field
  Float3 origin{};
  std::array<float, 9> axis{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct Md3Lies {
  std::optional<int32_t> numFrames, numTags, numSurfaces, numSkins;
  std::optional<int32_t> offsetFrames, offsetTags, offsetSurfaces, offsetEnd;
};

struct Md3Model {
  std::string ident = "IDP3";  // 4-byte field
  int32_t version = 15;
  std::string name;  // 64-byte field
  int32_t flags = 0;
  // Frame records. When empty, one record per frame of the longest surface
  // is made: the bounds of that frame's vertices over all surfaces (in file
  // units / 64), origin 0, radius the farthest corner's distance, no name.
  std::vector<Md3Frame> frames;
  std::vector<Md3Tag> tags;  // the tags of one frame, repeated for every frame
  std::vector<Md3Surface> surfaces;
  Md3Lies lies;
};

// The file, laid out as header, frames, tags, surfaces.
std::vector<uint8_t> WriteMd3(const Md3Model& model);

}  // namespace assetgen
