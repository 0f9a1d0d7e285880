// Terrain work against plain references in the same run (needs a display:
// run under xvfb-run, the terrain's maps are textures):
// - Build(128, 3) at resolutions 512, 1024 and 2048: the time should grow
//   with the cells (the 2048 / 1024 ratio near 4). It includes the level
//   patches, every sector's level heights and the whole uploads of the
//   normal and alpha maps. Odd resolutions (257, 1021) against their even
//   neighbours (256, 1024), per tile: the maps are then no power of two in
//   size, which must not make their uploads dearer per texel (the ratio
//   near 1). What still differs: an odd size leaves a last sector column
//   and row of another width, with level patches of their own (at 257,
//   nine sectors of 86 and 85 tiles where 256 has four of 128, and nine
//   patches besides the usual three, which are built but, unlike the
//   three, not uploaded: the drawing reads every patch from memory).
//   The uploads alone are timed too (BM_MapUploads), at the same sizes.
//   Each pass runs one untimed Build first: the first Build of a new
//   terrain took several times as long as the later ones at 2048 (0.41 s
//   against 0.06 s), and with Google Benchmark's default time a pass at
//   2048 was one such Build. A minimum time of 3 s gives the 2048 case some
//   50 iterations.
// - LoadHeightmap of a raw file at 1024 x 1024 on an unbuilt terrain (as a
//   scene loads its maps before building), against fread of the same file
//   and the same conversion into a grid and an elevation array (sample /
//   65535 as a float, times 65535 truncated, the edge column and row
//   copied). What still differs: the terrain opens the file through the
//   stream layer and checks its size, and (unbuilt) writes its grid a band
//   of columns at a time; it counts progress.
// - UpdateNormals at 1024 x 1024 against a plain 3 x 3 stencil loop over
//   the same 16-bit grid doing the same math (the weighted kernel, the
//   slopes over the neighbours' real distance, one tile at the low edges)
//   and writing the same RGB bytes: once without the upload (the terrain's
//   texture detached), once each followed by the same whole-map upload with
//   mipmaps. Both turn each height into its fraction of the range once (the
//   terrain three grid columns at a time, the reference three grid rows).
//   What still differs: the terrain reads its column-major grid (clamped
//   only at the low edges), checks each normal for a finite slope and
//   counts progress.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "terrain/Terrain.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {

struct Context {
  Ref<TWorld> world;
  Context() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    if (!CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) throw FatalError("no window (run under xvfb-run)");
    world = new TWorld();
  }
};

Context& Ctx() {
  static Context context;
  return context;
}

float Hill(int x, int y) {
  return 0.5f + 0.25f * std::sin(float(x) * 0.031f) * std::cos(float(y) * 0.017f);
}

TTerrain* HillyTerrain(int res) {
  Ctx();
  TTerrain* t = CreateTerrain(res, 1.0f);
  if (!t) throw FatalError("no terrain");
  for (int x = 0; x <= res; ++x)
    for (int y = 0; y <= res; ++y) t->SetHeight(x, y, Hill(x, y), 0);
  return t;
}

void BM_Build(benchmark::State& state) {
  TTerrain* t = HillyTerrain(int(state.range(0)));
  t->Build(128, 3);
  for (auto _ : state) benchmark::DoNotOptimize(t->Build(128, 3));
  t->Free();
}

// The whole uploads of the normal and alpha maps with their mipmaps, as
// Build ends with them.
void BM_MapUploads(benchmark::State& state) {
  TTerrain* t = HillyTerrain(int(state.range(0)));
  t->UpdateNormals();
  for (auto _ : state) {
    t->UpdateNormalMap(0, 0, -1, -1);
    t->UpdateAlphaMap(0, 0, -1, -1);
  }
  glFinish();
  t->Free();
}

// --- Raw height maps ------------------------------------------------------------------------

constexpr int kRawRes = 1024;

const std::string& RawFile() {
  static const std::string path = [] {
    std::string p = "/tmp/bench_terrain_heights.raw";
    std::vector<uint8_t> bytes(size_t(kRawRes) * kRawRes * 2);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
      const uint16_t v = uint16_t(Hill(int(i % kRawRes), int(i / kRawRes)) * 65535.0f);
      bytes[2 * i] = uint8_t(v);
      bytes[2 * i + 1] = uint8_t(v >> 8);
    }
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw FatalError("cannot write " + p);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_LoadRaw_Terrain(benchmark::State& state) {
  TTerrain* t = HillyTerrain(kRawRes);
  const std::string& path = RawFile();
  for (auto _ : state) benchmark::DoNotOptimize(t->LoadHeightmap(path));
  t->Free();
}

void BM_LoadRaw_FreadAndConvert(benchmark::State& state) {
  const std::string& path = RawFile();
  const int r = kRawRes;
  std::vector<uint8_t> bytes(size_t(r) * r * 2);
  std::vector<uint16_t> grid(size_t(r + 1) * (r + 1)), elevation(grid.size());
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw FatalError("cannot read");
    std::fclose(f);
    const auto put = [&](int x, int y, uint16_t v) {
      grid[size_t(r + x * (r + 1) - y)] = v;
      elevation[size_t(x + y * (r + 1))] = v;
    };
    for (int row = 0; row < r; ++row)
      for (int c = 0; c < r; ++c) {
        const size_t i = (size_t(row) * r + size_t(c)) * 2;
        const float h = float(uint16_t(bytes[i] | bytes[i + 1] << 8)) / 65535.0f;
        put(c, r - 1 - row, uint16_t(std::clamp(h * 65535.0f, 0.0f, 65535.0f)));
      }
    for (int y = 0; y <= r; ++y) put(r, y, grid[size_t(r + (r - 1) * (r + 1) - std::min(y, r - 1))]);
    for (int x = 0; x < r; ++x) put(x, r, grid[size_t(r + x * (r + 1) - (r - 1))]);
    benchmark::DoNotOptimize(grid.data());
    benchmark::DoNotOptimize(elevation.data());
  }
}

// --- Normals ---------------------------------------------------------------------------------

constexpr int kNormalRes = 1024;

// The reference: the same normal of each grid point from its eight
// neighbours (clamped to the grid; at the low edges the point stands in for
// the missing one, over one tile), the slopes in metres per metre, over a
// row-major copy of the (r + 1) x (r + 1) grid, into RGB bytes. Like the
// terrain, it turns each height into its fraction of the range once: rows
// y - 1, y and y + 1 are kept as fractions in a ring of three, and each
// output row converts one more grid row. A function of its own, so that
// callgrind can count its instructions beside UpdateNormals':
// --toggle-collect='*StencilNormals*' and '*TTerrain::UpdateNormals*'.
[[gnu::noinline]] void StencilNormals(const std::vector<uint16_t>& h, int r, float scaleY, float mpt, TPixmap& out) {
  constexpr float isq2 = 0.70710677f, sum = 2.4142137f;
  const size_t stride = size_t(r) + 1;
  std::vector<float> rows(3 * stride);
  const auto fractions = [&](int y) { return rows.data() + size_t(y % 3) * stride; };
  const auto convert = [&](int y) {
    const uint16_t* in = h.data() + size_t(y) * stride;
    float* f = fractions(y);
    for (size_t x = 0; x < stride; ++x) f[x] = float(in[x]) / 65535.0f;
  };
  const auto enc = [](float v) { return uint8_t(std::clamp(v * 127.5f + 127.5f, 0.0f, 255.0f)); };
  convert(0);
  for (int y = 0; y < r; ++y) {
    convert(y + 1);
    uint8_t* row = out.PixelPtr(0, r - 1 - y);
    const int y0 = std::max(y - 1, 0), y1 = y + 1;
    const float *lo = fractions(y0), *mid = fractions(y), *hi = fractions(y1);
    for (int x = 0; x < r; ++x) {
      const int x0 = std::max(x - 1, 0), x1 = x + 1;
      const float left = (lo[x0] * isq2 + mid[x0] + hi[x0] * isq2) / sum;
      const float right = (lo[x1] * isq2 + mid[x1] + hi[x1] * isq2) / sum;
      const float below = (lo[x0] * isq2 + lo[x] + lo[x1] * isq2) / sum;
      const float above = (hi[x0] * isq2 + hi[x] + hi[x1] * isq2) / sum;
      const float gx = (right - left) * scaleY / (float(x1 - x0) * mpt);
      const float gz = (above - below) * scaleY / (float(y1 - y0) * mpt);
      const float len = std::sqrt(gx * gx + 1.0f + gz * gz);
      row[3 * x] = enc(-gx / len);
      row[3 * x + 1] = enc(1.0f / len);
      row[3 * x + 2] = enc(-gz / len);
    }
  }
}

void Normals_Terrain(benchmark::State& state, bool upload) {
  TTerrain* t = HillyTerrain(kNormalRes);
  Ref<TTexture> texture = t->normaltexture;
  if (!upload) t->normaltexture = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(t->UpdateNormals());
  t->normaltexture = texture;
  t->Free();
}

void Normals_Stencil(benchmark::State& state, bool upload) {
  TTerrain* t = HillyTerrain(kNormalRes);
  const int r = kNormalRes;
  std::vector<uint16_t> grid(size_t(r + 1) * (r + 1));
  for (int y = 0; y <= r; ++y)
    for (int x = 0; x <= r; ++x) grid[size_t(y) * (r + 1) + size_t(x)] = t->heightarray[size_t(t->GridVertex(x, y))];
  Ref<TPixmap> out = CreatePixmap(r, r, PF_RGB888);
  for (auto _ : state) {
    StencilNormals(grid, r, t->scale.y, t->meterspertile, *out);
    if (upload) t->normaltexture->SetPixels(out, 0, 0);
    benchmark::DoNotOptimize(out->Pixels());
  }
  // Untimed: the reference gives the terrain's own bytes (a rounding apart).
  t->UpdateNormals();
  int differ = 0;
  for (int y = 0; y < r; ++y)
    for (int x = 0; x < r; ++x) differ += (out->ReadPixel(x, y) & 0xFFFFFF) != (t->normalmap->ReadPixel(x, y) & 0xFFFFFF);
  state.counters["texels_differing"] = differ;
  t->Free();
}

void BM_Normals_Terrain(benchmark::State& state) { Normals_Terrain(state, false); }
void BM_Normals_Stencil(benchmark::State& state) { Normals_Stencil(state, false); }
void BM_NormalsUploaded_Terrain(benchmark::State& state) { Normals_Terrain(state, true); }
void BM_NormalsUploaded_Stencil(benchmark::State& state) { Normals_Stencil(state, true); }

}  // namespace

BENCHMARK(BM_Build)
    ->Arg(256)
    ->Arg(257)
    ->Arg(512)
    ->Arg(1021)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_MapUploads)->Arg(256)->Arg(257)->Arg(1021)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRaw_Terrain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRaw_FreadAndConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals_Terrain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals_Stencil)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalsUploaded_Terrain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalsUploaded_Stencil)->Unit(benchmark::kMillisecond);

// The reference's time scaled to the tiles of ours, for a ratio per tile.
static std::string PerTile(int ours, int reference) {
  return std::to_string(double(ours) * double(ours) / (double(reference) * double(reference)));
}

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"Build(128, 3) per tile 257 / 256", "BM_Build/257/min_time:3.000",
                         "BM_Build/256/min_time:3.000", PerTile(257, 256)},
                        {"Build(128, 3) per tile 1021 / 1024", "BM_Build/1021/min_time:3.000",
                         "BM_Build/1024/min_time:3.000", PerTile(1021, 1024)},
                        {"map uploads per texel 257 / 256", "BM_MapUploads/257", "BM_MapUploads/256",
                         PerTile(257, 256)},
                        {"map uploads per texel 1021 / 1024", "BM_MapUploads/1021", "BM_MapUploads/1024",
                         PerTile(1021, 1024)},
                        {"Build(128, 3) 1024 / 512", "BM_Build/1024/min_time:3.000", "BM_Build/512/min_time:3.000"},
                        {"Build(128, 3) 2048 / 1024", "BM_Build/2048/min_time:3.000", "BM_Build/1024/min_time:3.000"},
                        {"raw LoadHeightmap 1024 / fread + conversion", "BM_LoadRaw_Terrain",
                         "BM_LoadRaw_FreadAndConvert"},
                        {"UpdateNormals 1024 / 3x3 stencil", "BM_Normals_Terrain", "BM_Normals_Stencil"},
                        {"UpdateNormals with upload / stencil with upload", "BM_NormalsUploaded_Terrain",
                         "BM_NormalsUploaded_Stencil"}});
}
