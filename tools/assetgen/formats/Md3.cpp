/*
 * Serialises a model to MD3 bytes in one forward pass, with no offsets patched afterwards. Each
 * surface is first built as a separate byte block, because its length is needed for the file's end
 * offset before the header goes out. Frame records come from the caller or, when there are none,
 * are computed from the surfaces' vertices. The lies replace numbers in the headers only: the real
 * data keeps its true layout, so a file can contradict itself in chosen places.
 */
#include "assetgen/formats/Md3.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace assetgen {
namespace {

constexpr int32_t HeaderSize = 108;
constexpr int32_t FrameSize = 56;
constexpr int32_t TagSize = 112;
constexpr int32_t SurfaceHeaderSize = 108;
constexpr int32_t ShaderSize = 68;

// Saturates instead of wrapping: a coordinate of 600 scales to 38400 and is stored as 32767. The
// bounds are long literals because lround returns long and std::clamp needs one common type.
int16_t ToShort(double v) {
  return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

// Wraps an angle into 0..255. The remainder keeps the sign of its operand, hence the correction:
// -90 degrees gives -64 and then 192, while 360 gives 256 and then 0.
uint8_t AngleByte(double degrees) {
  long b = std::lround(degrees / 360.0 * 256.0) % 256;
  if (b < 0) b += 256;
  return uint8_t(b);
}

int32_t Pick(const std::optional<int32_t>& lie, int32_t truth) { return lie ? *lie : truth; }

std::vector<uint8_t> SurfaceBytes(const Md3Surface& s) {
  // Frame 0 sets the vertex count that the offsets below rely on; a surface without frames has no
  // vertices.
  const size_t verts = s.frames.empty() ? 0 : s.frames[0].size();
  for (const auto& f : s.frames)
    if (f.size() != verts) throw std::invalid_argument("MD3 surface frames differ in vertex count");
  const int32_t numFrames = int32_t(s.frames.size());
  const int32_t offsetShaders = SurfaceHeaderSize;
  // Each offset is the previous one plus the size of the block before it, and must follow the
  // order of the writes below. With 1 shader, 2 triangles, 4 texture coordinates and 1 frame of 4
  // vertices: triangles at 176, texture coordinates at 200, vertices at 232, end at 264.
  const int32_t offsetTriangles = offsetShaders + int32_t(s.shaders.size()) * ShaderSize;
  const int32_t offsetTexcoords = offsetTriangles + int32_t(s.triangles.size()) * 12;
  const int32_t offsetVertices = offsetTexcoords + int32_t(s.texcoords.size()) * 8;
  const int32_t offsetEnd = offsetVertices + int32_t(verts) * numFrames * 8;

  ByteWriter w;
  w.FixedText(s.ident, 4);
  w.FixedText(s.name, 64);
  w.I32(s.flags);
  w.I32(Pick(s.lies.numFrames, numFrames));
  w.I32(Pick(s.lies.numShaders, int32_t(s.shaders.size())));
  w.I32(Pick(s.lies.numVertices, int32_t(verts)));
  w.I32(Pick(s.lies.numTriangles, int32_t(s.triangles.size())));
  // The header names the triangle offset before the shader offset, although the shaders come first
  // in the data.
  w.I32(Pick(s.lies.offsetTriangles, offsetTriangles));
  w.I32(Pick(s.lies.offsetShaders, offsetShaders));
  w.I32(Pick(s.lies.offsetTexcoords, offsetTexcoords));
  w.I32(Pick(s.lies.offsetVertices, offsetVertices));
  w.I32(Pick(s.lies.offsetEnd, offsetEnd));
  for (const Md3Shader& sh : s.shaders) {
    w.FixedText(sh.name, 64);
    w.I32(sh.index);
  }
  for (const auto& t : s.triangles)
    for (int32_t i : t) w.I32(i);
  for (const Float2& st : s.texcoords) w.Floats(st);
  for (const auto& frame : s.frames)
    for (const Md3Vertex& v : frame) {
      w.I16(v.x);
      w.I16(v.y);
      w.I16(v.z);
      w.U8(v.lng);
      w.U8(v.lat);
    }
  return w.Take();
}

// One frame record per frame of the longest surface, bounding that frame's
// vertices of every surface.
std::vector<Md3Frame> AutoFrames(const Md3Model& model) {
  size_t count = 0;
  for (const Md3Surface& s : model.surfaces) count = std::max(count, s.frames.size());
  std::vector<Md3Frame> frames(count);
  for (size_t f = 0; f < count; ++f) {
    // The first vertex seeds both corners. Starting from the zeroed record instead would stretch
    // the box to the origin. A frame in which no surface has vertices keeps its zeros.
    bool any = false;
    Md3Frame& r = frames[f];
    for (const Md3Surface& s : model.surfaces) {
      // Surfaces may differ in frame count; a shorter one adds nothing to the later frames.
      if (f >= s.frames.size()) continue;
      for (const Md3Vertex& v : s.frames[f]) {
        const Float3 p{v.x / 64.0f, v.y / 64.0f, v.z / 64.0f};
        for (int k = 0; k < 3; ++k) {
          r.min[k] = any ? std::min(r.min[k], p[k]) : p[k];
          r.max[k] = any ? std::max(r.max[k], p[k]) : p[k];
        }
        any = true;
      }
    }
    auto length = [](const Float3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); };
    r.radius = std::max(length(r.min), length(r.max));
  }
  return frames;
}

}  // namespace

Md3Vertex Md3EncodeVertex(const Float3& position, const Float3& normal, float scale) {
  Md3Vertex v;
  // Position (1, 2, 3) at scale 1 becomes x 64, y 192, z 128, with the engine's y and z exchanged.
  v.x = ToShort(double(position[0]) * 64.0 / scale);
  v.y = ToShort(double(position[2]) * 64.0 / scale);
  v.z = ToShort(double(position[1]) * 64.0 / scale);
  const double rad = 180.0 / std::numbers::pi;
  // Rounding can leave a unit normal's component just above 1, where acos would return NaN, so it
  // is clamped first. Normal (0, 0, 1) gives 90 degrees for both angles, stored as 64 and 64.
  const double lng = std::acos(std::clamp(double(normal[1]), -1.0, 1.0)) * rad;
  // Straight up or down the latitude is free; 0 keeps the record canonical.
  const bool pole = std::abs(normal[0]) < 1e-7f && std::abs(normal[2]) < 1e-7f;
  const double lat = pole ? 0.0 : std::atan2(double(normal[2]), double(normal[0])) * rad;
  v.lng = AngleByte(lng);
  v.lat = AngleByte(lat);
  return v;
}

std::vector<uint8_t> WriteMd3(const Md3Model& model) {
  const std::vector<Md3Frame> frames = model.frames.empty() ? AutoFrames(model) : model.frames;
  std::vector<std::vector<uint8_t>> surfaces;
  for (const Md3Surface& s : model.surfaces) surfaces.push_back(SurfaceBytes(s));

  // The number of frame records, not the surfaces' frame count, sets the header's true value and
  // how often the tags repeat.
  const int32_t numFrames = int32_t(frames.size());
  const int32_t offsetFrames = HeaderSize;
  const int32_t offsetTags = offsetFrames + numFrames * FrameSize;
  // With 2 frames and 3 tags, the tags start at 108 + 2 x 56 = 220 and the surfaces at 220 + 2 x 3
  // x 112 = 892.
  const int32_t offsetSurfaces = offsetTags + numFrames * int32_t(model.tags.size()) * TagSize;
  int32_t offsetEnd = offsetSurfaces;
  for (const auto& s : surfaces) offsetEnd += int32_t(s.size());

  ByteWriter w;
  w.FixedText(model.ident, 4);
  w.I32(model.version);
  w.FixedText(model.name, 64);
  w.I32(model.flags);
  w.I32(Pick(model.lies.numFrames, numFrames));
  w.I32(Pick(model.lies.numTags, int32_t(model.tags.size())));
  w.I32(Pick(model.lies.numSurfaces, int32_t(model.surfaces.size())));
  // No skins are written, so the true count is 0.
  w.I32(Pick(model.lies.numSkins, 0));
  w.I32(Pick(model.lies.offsetFrames, offsetFrames));
  w.I32(Pick(model.lies.offsetTags, offsetTags));
  w.I32(Pick(model.lies.offsetSurfaces, offsetSurfaces));
  w.I32(Pick(model.lies.offsetEnd, offsetEnd));
  for (const Md3Frame& f : frames) {
    w.Floats(f.min);
    w.Floats(f.max);
    w.Floats(f.origin);
    w.F32(f.radius);
    w.FixedText(f.name, 16);
  }
  // The full tag set is written once per frame, matching the space reserved in offsetSurfaces.
  for (int32_t f = 0; f < numFrames; ++f)
    for (const Md3Tag& t : model.tags) {
      w.FixedText(t.name, 64);
      w.Floats(t.origin);
      w.Floats(t.axis);
    }
  for (const auto& s : surfaces) w.Append(s);
  return w.Take();
}

}  // namespace assetgen
