// Normals from the heights, their encoding in the normal map and its
// uploads, the alpha map's uploads, and the height-field collision with its
// ray test.
#include <GL/glew.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Error.h"
#include "core/Mat4.h"
#include "terrain/Terrain.h"
#include "terrain/detail/MapUpload.h"
#include "terrain/detail/Progress.h"
#include "entity/WorldBase.h"

namespace {

// The red, green and blue bytes of a normal (x, up, z): for each component
// v (-1..1), Int(v * 127.5 + 127.5), kept inside a byte for components out
// of range (and NaN, which gives 0). Every writer of the map encodes
// through here, so that they all write the same bytes; the whole-map
// update runs it for every texel, so the three channels go side by side,
// clamped with a max and a min rather than branches.
void EncodeNormal(const TVec3& n, uint8_t* rgb) {
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(127.5f);
  __m128 f = _mm_add_ps(_mm_mul_ps(_mm_setr_ps(n.x, n.y, n.z, 0.0f), half), half);
  // maxps gives its second operand where either is NaN: NaN becomes 0.
  f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i = _mm_cvttps_epi32(f);
  const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), i)));
  rgb[0] = uint8_t(bytes);
  rgb[1] = uint8_t(bytes >> 8);
  rgb[2] = uint8_t(bytes >> 16);
#else
  const float v[3] = {n.x, n.y, n.z};
  for (int k = 0; k < 3; ++k) {
    const float f = v[k] * 127.5f + 127.5f;
    rgb[k] = !(f > 0.0f) ? 0 : f >= 255.0f ? 255 : uint8_t(f);
  }
#endif
}

float DecodeChannel(uint32_t byte) { return (float(byte) - 127.5f) / 127.5f; }

// The pixel map's row layout as GL unpacks it: its row length in pixels and
// the largest alignment (up to 8) its pitch is a multiple of.
void UnpackRows(const TPixmap& map) {
  int alignment = 8;
  while (map.Pitch() % alignment != 0) alignment /= 2;
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, map.Pitch() / map.BytesPerPixel());
}

// Back to GL's defaults, which every other upload expects.
void ResetUnpackRows() {
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Uploads the grid cells x..x+w-1, y..y+h-1 of a terrain map (rows flipped:
// grid row y is texel row height - 1 - y), clipped to the map, then rebuilds
// the mipmaps. format is the GL format of the map's pixels.
void UploadRect(TTexture& texture, TPixmap& map, int x, int y, int w, int h, GLenum format) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min<int64_t>(int64_t(x) + w, map.Width()), y1 = std::min<int64_t>(int64_t(y) + h, map.Height());
  if (x1 <= x0 || y1 <= y0) return;
  const int row0 = map.Height() - y1;
  texture.Bind(0);
  UnpackRows(map);
  glTexSubImage2D(GLenum(texture.target()), 0, x0, row0, x1 - x0, y1 - y0, format, GL_UNSIGNED_BYTE,
                  map.PixelPtr(x0, row0));
  ResetUnpackRows();
  texture.GenMipmaps();
}

// Uploads a terrain map to its texture: the whole map with its mipmaps for
// (0, 0, -1, -1), else the grid cells x..x+w-1, y..y+h-1 (nothing for w or
// h <= 0). The rectangle path reads texels of rectFormat; a map held in
// another layout (a loaded normal map may carry alpha) goes up whole.
void UploadMap(TTexture* texture, TPixmap* map, int x, int y, int w, int h, int rectFormat) {
  if (!texture || !map) return;
  const bool whole = x == 0 && y == 0 && w == -1 && h == -1;
  if (!whole && (w <= 0 || h <= 0)) return;
  if (whole || map->Format() != rectFormat) {
    UploadWholeMap(*texture, *map);
    return;
  }
  UploadRect(*texture, *map, x, y, w, h, rectFormat == PF_RGB888 ? GL_RGB : GL_RGBA);
}

// The next mip level of a map of Bpp-byte texels: each texel the mean,
// rounded to nearest, of the 2 x 2 square at twice its coordinates; a side
// of one texel stays one, and an odd side leaves out its last row or column.
template <int Bpp>
void Halve(const TPixmap& src, TPixmap& dst) {
  const int step = src.Width() > 1 ? Bpp : 0;
  for (int y = 0; y < dst.Height(); ++y) {
    const uint8_t* a = src.PixelPtr(0, std::min(2 * y, src.Height() - 1));
    const uint8_t* b = src.PixelPtr(0, std::min(2 * y + 1, src.Height() - 1));
    uint8_t* out = dst.PixelPtr(0, y);
    for (int x = 0; x < dst.Width(); ++x) {
      const size_t i = size_t(2 * x) * Bpp, o = size_t(x) * Bpp;
      for (int c = 0; c < Bpp; ++c)
        out[o + c] = uint8_t((a[i + c] + a[i + step + c] + b[i + c] + b[i + step + c] + 2) >> 2);
    }
  }
}

}  // namespace

void UploadWholeMap(TTexture& texture, const TPixmap& map) {
  GLenum format = GL_RGB;
  switch (map.Format()) {
    case PF_RGB888: format = GL_RGB; break;
    case PF_RGBA8888: format = GL_RGBA; break;
    default: texture.SetPixels(&map, 0, 0); return;  // no layout a terrain makes
  }
  // GLU's mipmap builder would first rescale a map whose sides are no power
  // of two on the CPU (most of an odd-sized terrain's build went there) into
  // a texture of another size than the map. Each level is the one before
  // halved, rounded down, down to 1 x 1.
  texture.Bind(0);
  texture._width = map.Width();
  texture._height = map.Height();
  const GLenum target = GLenum(texture.target());
  // A level the texture already holds at this size and format is written
  // over (every new build uploads the maps again); only a new one is
  // defined, which makes GL allocate it afresh.
  const auto upload = [&](const TPixmap& level, int n) {
    UnpackRows(level);
    GLint w = 0, h = 0, internal = 0;
    glGetTexLevelParameteriv(target, n, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, n, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(target, n, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    if (w == level.Width() && h == level.Height() && internal == GLint(format))
      glTexSubImage2D(target, n, 0, 0, w, h, format, GL_UNSIGNED_BYTE, level.Pixels());
    else
      glTexImage2D(target, n, GLint(format), level.Width(), level.Height(), 0, format, GL_UNSIGNED_BYTE,
                   level.Pixels());
  };
  upload(map, 0);
  Ref<TPixmap> level;
  const TPixmap* from = &map;
  for (int n = 1; from->Width() > 1 || from->Height() > 1; ++n) {
    Ref<TPixmap> next = CreatePixmap(std::max(from->Width() / 2, 1), std::max(from->Height() / 2, 1), map.Format());
    if (map.Format() == PF_RGB888) Halve<3>(*from, *next);
    else Halve<4>(*from, *next);
    upload(*next, n);
    level = next;
    from = level;
  }
  ResetUnpackRows();
}

// --- Normals --------------------------------------------------------------------------

std::array<uint8_t, 3> EncodeTerrainNormal(const TVec3& normal) {
  std::array<uint8_t, 3> rgb;
  EncodeNormal(normal, rgb.data());
  return rgb;
}

TVec3 TTerrain::ComputeNormal(int grid_x, int grid_y) const {
  return TerrainGridNormal(grid_x, grid_y, resolution, scale.y, meterspertile,
                           [this](int x, int y) { return float(StoredHeight(x, y)) / 65535.0f; });
}

TVec3 TTerrain::HeightNormal(int grid_x, int grid_y) const {
  if (resolution < 1) return TVec3{0, 1, 0};
  if (!fixed && !heightarray.empty()) return ComputeNormal(grid_x, grid_y);
  // Fixed: from the heights the terrain still collides with.
  return TerrainGridNormal(grid_x, grid_y, resolution, scale.y, meterspertile,
                           [this](int x, int y) { return SurfaceHeight(x, y); });
}

int TTerrain::UpdateNormal(int grid_x, int grid_y, int updatetexture) {
  if (fixed) return 0;
  return SetNormal(grid_x, grid_y, ComputeNormal(grid_x, grid_y), updatetexture);
}

int TTerrain::UpdateNormals(const TerrainProgressFunc& progress) {
  if (fixed || !normalmap || resolution < 1) return 0;
  TPixmap& map = *normalmap;
  const int res = resolution;
  const size_t stride = size_t(res) + 1;
  TTerrainProgress report(progress, double(res) * double(res));
  const bool bytes = (map.Format() == PF_RGB888 || map.Format() == PF_RGBA8888) && map.Width() >= res &&
                     map.Height() >= res && heightarray.size() == stride * stride;
  if (!bytes) {
    for (int x = 0; x < res; ++x)
      for (int y = 0; y < res; ++y) {
        SetNormal(x, y, ComputeNormal(x, y), 0);
        report.Step();
      }
    UpdateNormalMap(0, 0, -1, -1);
    return 0;
  }
  const int bpp = map.BytesPerPixel();
  // The same bytes SetNormal writes, without its per-texel checks, at the
  // texel p of a grid point.
  const auto write = [bpp](uint8_t* p, const TVec3& n) {
    EncodeNormal(n, p);
    if (bpp == 4) p[3] = 255;
  };
  // Grid row y is texel row height - 1 - y: up a column, a pitch back each.
  const ptrdiff_t pitch = map.Pitch();
  const auto put = [&map, &write](int x, int y, const TVec3& n) {
    write(map.PixelPtr(x, map.Height() - 1 - y), n);
  };
  // Each normal reads eight heights as fractions of the range. Away from the
  // low edges (x and y above 0; x + 1 and y + 1 never pass the grid's last
  // vertex) no neighbour needs clamping, and the same formula reads them
  // from three columns turned into fractions once each, the columns before,
  // at and after x, instead of dividing eight heights for every normal.
  const uint16_t* heights = heightarray.data();
  std::vector<float> columns(3 * stride);
  float* column[3] = {columns.data(), columns.data() + stride, columns.data() + 2 * stride};
  const auto convert = [&](float* out, int gx) {
    // Column gx runs from grid y = res down to 0.
    const uint16_t* c = heights + size_t(gx) * stride + size_t(res);
    for (size_t gy = 0; gy < stride; ++gy) out[gy] = float(*(c - gy)) / 65535.0f;
  };
  for (int x = 0; x < res; ++x) {
    if (x == 0) {
      for (int y = 0; y < res; ++y) put(x, y, ComputeNormal(x, y));
      report.Steps(res);
      continue;
    }
    if (x == 1) {
      for (int i = 0; i < 3; ++i) convert(column[i], i);
    } else {
      std::rotate(column, column + 1, column + 3);
      convert(column[2], x + 1);
    }
    const float* const c0 = column[0];
    const float* const c1 = column[1];
    const float* const c2 = column[2];
    const auto at = [c0, c1, c2, x](int gx, int gy) {
      const float* c = gx < x ? c0 : gx == x ? c1 : c2;
      return c[gy];
    };
    uint8_t* p = map.PixelPtr(x, map.Height() - 1);
    write(p, ComputeNormal(x, 0));
    for (int y = 1; y < res; ++y) {
      p -= pitch;
      write(p, TerrainGridNormal(x, y, res, scale.y, meterspertile, at));
    }
    report.Steps(res);
  }
  UpdateNormalMap(0, 0, -1, -1);
  return 0;
}

int TTerrain::SetNormal(int grid_x, int grid_y, const TVec3& normal, int updatetexture) {
  if (fixed || !normalmap) return 0;
  if (grid_x < 0 || grid_y < 0 || grid_x >= resolution || grid_y >= resolution) return 0;
  uint8_t rgb[3];
  EncodeNormal(normal, rgb);
  const uint32_t colour = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
  const int row = normalmap->Height() - 1 - grid_y;
  normalmap->WritePixel(grid_x, row, colour);
  if (updatetexture && normaltexture) {
    normaltexture->Bind(0);
    UnpackRows(*normalmap);
    // The colour's bytes in memory are blue, green, red, alpha.
    glTexSubImage2D(GLenum(normaltexture->target()), 0, grid_x, row, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &colour);
    ResetUnpackRows();
  }
  return 0;
}

TVec3 TTerrain::GetNormal(int grid_x, int grid_y) {
  if (fixed || !normalmap) return TVec3{0, 1, 0};
  const TPixmap& map = *normalmap;
  grid_x = std::min(std::max(grid_x, 0), std::min(resolution, map.Width()) - 1);
  grid_y = std::min(std::max(grid_y, 0), std::min(resolution, map.Height()) - 1);
  // Red, green, blue: x, up, z, the world axes every caller works in.
  const uint32_t c = map.ReadPixel(grid_x, map.Height() - 1 - grid_y);
  return TVec3{DecodeChannel((c >> 16) & 0xFF), DecodeChannel((c >> 8) & 0xFF), DecodeChannel(c & 0xFF)};
}

TVec3 TTerrain::CalcNormal(float x, float z) {
  const float gx = (x + size / 2.0f) / meterspertile;
  const float gz = (z + size / 2.0f) / meterspertile;
  if (!(gx >= 0.0f && gz >= 0.0f && gx <= float(resolution) && gz <= float(resolution))) return TVec3{0, 1, 0};
  const int x0 = std::max(0, int(std::floor(gx))), x1 = std::min(resolution - 1, int(std::ceil(gx)));
  const int z0 = std::max(0, int(std::floor(gz))), z1 = std::min(resolution - 1, int(std::ceil(gz)));
  const float dx = gx - float(x0), dz = gz - float(z0);
  const TVec3 na = GetNormal(x0, z0), nb = GetNormal(x1, z0);
  const TVec3 nc = GetNormal(x0, z1), nd = GetNormal(x1, z1);
  return na.Blend(nb, dx).Blend(nc.Blend(nd, dx), dz).Normalize();
}

int TTerrain::UpdateNormalMap(int x, int y, int w, int h) {
  UploadMap(normaltexture, normalmap, x, y, w, h, PF_RGB888);
  return 0;
}

int TTerrain::FlattenNormals() {
  if (!normalmap) return 0;
  for (int x = 0; x < resolution; ++x)
    for (int y = 0; y < resolution; ++y) SetNormal(x, y, TVec3{0, 1, 0}, 0);
  UpdateNormalMap(0, 0, -1, -1);
  return 0;
}

int TTerrain::UpdateAlphaMap(int x, int y, int w, int h) {
  UploadMap(alphatexture, alphamap, x, y, w, h, PF_RGBA8888);
  return 0;
}

// --- Collision --------------------------------------------------------------------------

int TTerrain::UpdateCollision() {
  if (resolution < 1 || !world) return 0;
  const size_t side = size_t(resolution) + 1;
  std::vector<char> attributes(side * side, 0);
  std::vector<uint16_t> elevation(side * side, 0);
  if (!fixed) {
    for (int x = 0; x <= resolution; ++x)
      for (int y = 0; y <= resolution; ++y)
        elevation[size_t(NewtonGridVertex(x, y))] = heightarray[size_t(GridVertex(x, y))];
  } else if (newtonElevationMap) {
    // The heights are gone; the old collision still has them.
    std::copy(newtonElevationMap, newtonElevationMap + side * side, elevation.begin());
  }
  if (terrainBody) {
    NewtonBodySetUserData(terrainBody, nullptr);
    NewtonDestroyBody(world->newtonWorld, terrainBody);
    terrainBody = nullptr;
  }
  // The library makes the shape with one sample at the top of the range; the
  // true value goes back in below.
  const uint16_t first = elevation[0];
  elevation[0] = 65535;
  NewtonCollision* collision =
      NewtonCreateHeightFieldCollision(world->newtonWorld, resolution + 1, resolution + 1, 0, elevation.data(),
                                       attributes.data(), meterspertile, 1.0f * scale.y / 65535.0f);
  if (!collision) {
    newtonElevationMap = nullptr;
    shape = nullptr;
    return 0;
  }
  terrainBody = NewtonCreateBody(world->newtonWorld, collision);
  TMat4 m = TMat4::Identity();
  m.tx = -size * 0.5f;
  m.tz = -size * 0.5f;
  NewtonBodySetMatrix(terrainBody, m.Pointer());
  NewtonBodySetUserData(terrainBody, static_cast<Object*>(this));
  newtonHeightFieldCollisionTag = new TNewtonHeightFieldCollisionTag();
  NewtonCollisionGetInfo(collision, newtonHeightFieldCollisionTag->Record());
  newtonElevationMap = newtonHeightFieldCollisionTag->m_elevation;
  if (newtonElevationMap) newtonElevationMap[0] = first;
  // The previous shape, and with it the previous collision, goes here.
  Ref<TShape> holder(new TShape());
  holder->newtonCollision = collision;
  shape = holder;
  return 0;
}

int TTerrain::SetScale(const TVec3& s) {
  TEntity::SetScale(s);
  UpdateCollision();
  // The sectors' heights are fractions of the range and the program is
  // given the new range when it draws; the boxes and whatever stands on
  // the ground are in metres.
  UpdateSectorAABBs();
  ReplaceMeshLayers();
  return 0;
}

int TTerrain::RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float, int) {
  if (!shape || !shape->newtonCollision) return 0;
  // The library finds the cell under a point by rounding down its grid
  // coordinate, so a point on the +X or +Z edge falls in the cell beyond the
  // grid, which it does not have, and one on the -X or -Z edge does too when
  // the coordinate rounds a hair below 0. Both edges are inside the terrain:
  // an end lying on one, to within the rounding, is moved that hair inside.
  // The hit point is still taken on the segment as given.
  const float edge = size * 8.0f * FLT_EPSILON;
  const auto inside = [&](float v) {
    if (v >= -edge && v <= edge) return edge;
    if (v >= size - edge && v <= size + edge) return size - edge;
    return v;
  };
  const float start[3] = {inside(p0.x + size * 0.5f), p0.y, inside(p0.z + size * 0.5f)};
  const float end[3] = {inside(p1.x + size * 0.5f), p1.y, inside(p1.z + size * 0.5f)};
  float local[3] = {0, 0, 0};
  int attribute = 0;
  const float t = NewtonCollisionRayCast(shape->newtonCollision, start, end, local, &attribute);
  if (!(t <= 1.0f)) return 0;
  position = TVec3{p0.x * (1 - t) + p1.x * t, p0.y * (1 - t) + p1.y * t, p0.z * (1 - t) + p1.z * t};
  normal = CalcNormal(position.x, position.z);
  return 1;
}

// --- Terrain functions -------------------------------------------------------------------

int UpdateTerrainNormals(TTerrain* terrain) { return NotNull(terrain, "UpdateTerrainNormals")->UpdateNormals(); }

int UpdateTerrainNormal(TTerrain* terrain, int x, int y) {
  return NotNull(terrain, "UpdateTerrainNormal")->UpdateNormal(x, y, 1);
}

TVec3 TerrainNormal(TTerrain* terrain, float x, float y) { return NotNull(terrain, "TerrainNormal")->CalcNormal(x, y); }
