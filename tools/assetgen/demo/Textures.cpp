#include <cmath>
#include <string>

#include "Generator.h"
#include "Images.h"
#include "Output.h"
#include "Random.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"

// The demo's textures: terrain layers and model surfaces with their normal
// maps ("...dot3"), the sky's cube map, particle, flare and decal sprites,
// the flashlight and spot-light images and the post filter's noise. Every
// surface texture tiles: its noise repeats over the texture.
namespace demoassets {

namespace {

constexpr float kTau = 6.2831853f;
constexpr int kSurface = 256;  // side of the surface textures

// Tiling fractal noise in -1..1 over texture coordinates u, v in 0..1, with
// `freq` lattice cells across the texture.
float TileNoise(float u, float v, int freq, uint32_t seed, int octaves) {
  return Fbm(u * float(freq), v * float(freq), seed, octaves, freq);
}

Colour Rgb(float r, float g, float b) { return Colour{r, g, b, 1.0f}; }

// A surface texture and its normal map from one function that gives both
// the colour and the height of a texel (u, v in 0..1).
struct Texel {
  Colour colour;
  float height = 0.0f;
};

void SurfaceTexture(AssetOutput& out, const std::string& name, bool packed, float bump,
                    Texel (*texel)(float u, float v)) {
  const int n = kSurface;
  std::vector<Texel> texels(size_t(n) * size_t(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) texels[size_t(y) * n + x] = texel((float(x) + 0.5f) / n, (float(y) + 0.5f) / n);
  Ref<TPixmap> colour = MakePixmap(n, n, PF_RGB888, [&](int x, int y) { return texels[size_t(y) * n + x].colour; });
  Ref<TPixmap> normal = NormalMapFromHeights(n, n, [&](int x, int y) { return texels[size_t(y) * n + x].height; }, bump);
  std::vector<uint8_t> c = DdsFile(colour.Get()), nm = DdsFile(normal.Get());
  if (packed) {
    out.Pack(name + ".dds", std::move(c));
    out.Pack(name + "dot3.dds", std::move(nm));
  } else {
    out.Write("data/textures/" + name + ".dds", c);
    out.Write("data/textures/" + name + "dot3.dds", nm);
  }
}

Texel Grass(float u, float v) {
  const float broad = TileNoise(u, v, 4, 101, 4);
  const float fine = TileNoise(u, v, 48, 102, 2);
  Colour c = Lerp(Rgb(0.15f, 0.26f, 0.08f), Rgb(0.34f, 0.44f, 0.15f), 0.5f + 0.5f * broad);
  c = Scale(c, 0.8f + 0.3f * fine);
  return {c, fine * 0.6f + broad * 0.4f};
}

Texel Rock(float u, float v) {
  const float n = TileNoise(u, v, 4, 201, 5);
  const float crack = SmoothStep(0.9f, 0.985f, 1.0f - std::fabs(TileNoise(u, v, 6, 202, 3)));
  const float tint = TileNoise(u, v, 2, 203, 2);
  Colour c = Lerp(Rgb(0.36f, 0.35f, 0.34f), Rgb(0.55f, 0.52f, 0.48f), 0.5f + 0.5f * n);
  c = Lerp(c, Rgb(0.48f, 0.42f, 0.34f), 0.25f + 0.25f * tint);
  c = Scale(c, 1.0f - 0.55f * crack);
  return {c, n - crack * 0.8f};
}

Texel Dirt(float u, float v) {
  const float n = TileNoise(u, v, 6, 301, 4);
  const float pebbles = SmoothStep(0.45f, 0.6f, TileNoise(u, v, 24, 302, 2));
  Colour c = Lerp(Rgb(0.29f, 0.21f, 0.13f), Rgb(0.43f, 0.33f, 0.22f), 0.5f + 0.5f * n);
  c = Lerp(c, Rgb(0.52f, 0.49f, 0.44f), pebbles * 0.8f);
  return {c, n * 0.4f + pebbles};
}

Texel Sand(float u, float v) {
  const float ripple = std::sin((v * 12.0f + 0.2f * TileNoise(u, v, 4, 401, 3)) * kTau);
  const float grain = TileNoise(u, v, 32, 402, 2);
  const Colour c = Lerp(Rgb(0.68f, 0.61f, 0.44f), Rgb(0.82f, 0.76f, 0.58f), 0.5f + 0.2f * ripple + 0.3f * grain);
  return {c, ripple * 0.5f + grain * 0.2f};
}

// Wood grain along u: rings wobbling with noise.
float Grain(float u, float v, uint32_t seed, float rings) {
  return 0.5f + 0.5f * std::sin((v * rings + 1.5f * TileNoise(u, v, 4, seed, 3)) * kTau);
}

Texel Crate(float u, float v) {
  const float frame = std::min(std::min(u, 1.0f - u), std::min(v, 1.0f - v));
  const bool isFrame = frame < 0.1f;
  const float board = std::fmod(v * 5.0f, 1.0f);
  const bool gap = !isFrame && (board < 0.04f || board > 0.96f);
  const float g = Grain(u, v, 501, isFrame ? 3.0f : 15.0f);
  Colour c = Lerp(Rgb(0.45f, 0.31f, 0.16f), Rgb(0.62f, 0.46f, 0.26f), g);
  if (isFrame) c = Scale(c, 0.8f);
  if (gap) c = Scale(c, 0.3f);
  return {c, (isFrame ? 0.6f : 0.0f) + (gap ? -0.8f : 0.0f) + g * 0.1f};
}

Texel StoneWall(float u, float v) {
  const int rows = 6, cols = 4;
  const float fy = v * rows;
  const int row = int(fy);
  const float shift = (row % 2) ? 0.5f : 0.0f;
  const float fx = u * cols + shift;
  const int col = int(std::floor(fx)) % cols;
  const float lx = fx - std::floor(fx), ly = fy - float(row);
  const float edge = std::min(std::min(lx, 1.0f - lx) * 2.0f, std::min(ly, 1.0f - ly));
  const float mortar = 1.0f - SmoothStep(0.03f, 0.09f, edge);
  const float shade = LatticeValue(col, row, 601);
  const float n = TileNoise(u, v, 8, 602, 4);
  Colour stone = Lerp(Rgb(0.40f, 0.38f, 0.35f), Rgb(0.60f, 0.56f, 0.50f), 0.3f + 0.5f * shade + 0.2f * n);
  const Colour c = Lerp(stone, Rgb(0.30f, 0.28f, 0.25f), mortar);
  return {c, (1.0f - mortar) * (0.7f + 0.3f * SmoothStep(0.0f, 0.3f, edge)) + 0.15f * n};
}

Texel Wood(float u, float v) {
  const float board = std::fmod(u * 4.0f, 1.0f);
  const bool gap = board < 0.03f || board > 0.97f;
  const float g = 0.5f + 0.5f * std::sin((u * 28.0f + 1.2f * TileNoise(u, v, 4, 701, 3)) * kTau);
  Colour c = Lerp(Rgb(0.36f, 0.25f, 0.14f), Rgb(0.52f, 0.38f, 0.22f), g);
  c = Scale(c, 0.85f + 0.15f * LatticeValue(int(u * 4.0f), 0, 702));
  if (gap) c = Scale(c, 0.35f);
  return {c, g * 0.2f - (gap ? 0.7f : 0.0f)};
}

Texel Bark(float u, float v) {
  const float furrow = std::fabs(std::sin((u * 9.0f + 0.25f * TileNoise(u, v, 3, 801, 3)) * kTau * 0.5f));
  const float n = TileNoise(u, v, 16, 802, 3);
  const Colour c = Lerp(Rgb(0.16f, 0.11f, 0.07f), Rgb(0.36f, 0.28f, 0.20f), furrow * 0.8f + 0.2f * n);
  return {c, furrow + 0.2f * n};
}

Texel Barrel(float u, float v) {
  const float stave = std::fmod(u * 12.0f, 1.0f);
  const bool seam = stave < 0.05f || stave > 0.95f;
  const bool hoop = (v > 0.14f && v < 0.22f) || (v > 0.78f && v < 0.86f);
  const float g = Grain(v, u, 901, 6.0f);
  Colour c = Lerp(Rgb(0.40f, 0.26f, 0.13f), Rgb(0.56f, 0.38f, 0.20f), g);
  if (seam) c = Scale(c, 0.45f);
  if (hoop) c = Lerp(Rgb(0.22f, 0.22f, 0.24f), Rgb(0.38f, 0.37f, 0.36f), 0.5f + 0.5f * TileNoise(u, v, 16, 902, 2));
  return {c, (hoop ? 0.7f : 0.0f) - (seam ? 0.5f : 0.0f)};
}

Texel Lantern(float u, float v) {
  // Four panes of warm glass in a black iron frame.
  const float lx = std::fmod(u * 2.0f, 1.0f), ly = std::fmod(v * 2.0f, 1.0f);
  const float edge = std::min(std::min(lx, 1.0f - lx), std::min(ly, 1.0f - ly));
  const bool frame = edge < 0.12f;
  const Colour glass = Lerp(Rgb(0.95f, 0.72f, 0.35f), Rgb(1.0f, 0.9f, 0.6f), 1.0f - edge * 2.0f);
  const Colour iron = Scale(Rgb(0.16f, 0.15f, 0.15f), 0.8f + 0.4f * TileNoise(u, v, 16, 1001, 2));
  return {frame ? iron : glass, frame ? 0.6f : 0.0f};
}

// Cut-out textures (alpha 0 where nothing is), with DXT5 alpha.
void WriteLeaves(AssetOutput& out) {
  Ref<TPixmap> p = MakePixmap(kSurface, kSurface, PF_RGBA8888, [](int x, int y) {
    const float u = (x + 0.5f) / kSurface, v = (y + 0.5f) / kSurface;
    const float cluster = TileNoise(u, v, 6, 1101, 4);
    const float leaf = TileNoise(u, v, 40, 1102, 1);
    const float a = cluster + 0.35f * leaf > -0.05f ? 1.0f : 0.0f;
    Colour c = Lerp(Rgb(0.10f, 0.22f, 0.06f), Rgb(0.30f, 0.46f, 0.14f), 0.5f + 0.5f * leaf);
    c.a = a;
    return c;
  });
  out.Write("data/textures/leaves.dds", DdsFile(p.Get()));
}

// Grass blades standing on the texture's bottom edge (v = 1).
void WriteGrassBlades(AssetOutput& out) {
  struct Blade {
    float x, width, height, lean;
  };
  std::vector<Blade> blades;
  Rng rng(1201);
  for (int i = 0; i < 40; ++i)
    blades.push_back({rng.Range(0.04f, 0.96f), rng.Range(0.012f, 0.03f), rng.Range(0.45f, 0.97f),
                      rng.Range(-0.12f, 0.12f)});
  const int w = 128, h = 128;
  Ref<TPixmap> p = MakePixmap(w, h, PF_RGBA8888, [&](int x, int y) {
    const float u = (x + 0.5f) / w, up = 1.0f - (y + 0.5f) / h;  // 0 at the ground
    for (const Blade& b : blades) {
      if (up > b.height) continue;
      const float t = up / b.height;
      const float centre = b.x + b.lean * t * t;
      if (std::fabs(u - centre) < b.width * (1.0f - t)) {
        Colour c = Lerp(Rgb(0.12f, 0.24f, 0.06f), Rgb(0.42f, 0.55f, 0.18f), t);
        return c;
      }
    }
    return Colour{0.2f, 0.3f, 0.1f, 0.0f};
  });
  out.Write("data/textures/grassblades.dds", DdsFile(p.Get()));
}

void WriteBushLeaves(AssetOutput& out) {
  const int n = 128;
  Ref<TPixmap> p = MakePixmap(n, n, PF_RGBA8888, [](int x, int y) {
    const float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
    const float dx = (u - 0.5f) * 2.0f, dy = (v - 0.55f) * 2.2f;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float leaves = TileNoise(u, v, 12, 1301, 3);
    const bool in = r + 0.35f * leaves < 0.85f;
    Colour c = Lerp(Rgb(0.09f, 0.18f, 0.06f), Rgb(0.26f, 0.38f, 0.12f), 0.5f + 0.5f * leaves + 0.3f * (0.5f - v));
    c.a = in ? 1.0f : 0.0f;
    return c;
  });
  out.Write("data/textures/bushleaves.dds", DdsFile(p.Get()));
}

// Round sprites: distance from the centre, 0 there and 1 at the edge midpoints.
float Radius(int x, int y, int n) {
  const float dx = (x + 0.5f) / n * 2.0f - 1.0f, dy = (y + 0.5f) / n * 2.0f - 1.0f;
  return std::sqrt(dx * dx + dy * dy);
}

void WriteSprites(AssetOutput& out) {
  // Soft dust and mist: a soft round blob.
  Ref<TPixmap> soft = MakePixmap(64, 64, PF_RGBA8888, [](int x, int y) {
    const float r = Radius(x, y, 64);
    const float n = Fbm(x / 10.0f, y / 10.0f, 1401, 3);
    const float fall = 1.0f - SmoothStep(0.0f, 1.0f, r);
    return Colour{0.92f, 0.9f, 0.86f, fall * fall * (0.75f + 0.25f * n)};
  });
  out.Write("data/sprites/softdust.dds", DdsFile(soft.Get()));

  // Smoke: a billowing puff, lighter on top.
  Ref<TPixmap> cloud = MakePixmap(128, 128, PF_RGBA8888, [](int x, int y) {
    const float r = Radius(x, y, 128);
    const float n = Fbm(x / 18.0f, y / 18.0f, 1501, 5);
    const float a = (1.0f - SmoothStep(0.3f, 1.0f, r + 0.2f * n)) * Clamp01(1.1f + 1.5f * n);
    const float light = 0.62f + 0.3f * (1.0f - float(y) / 128.0f) + 0.1f * n;
    return Colour{light, light, light * 1.02f, a};
  });
  out.Write("data/sprites/cloud06.dds", DdsFile(cloud.Get()));

  // Dust of a bullet hit: a brown puff.
  Ref<TPixmap> dust = MakePixmap(64, 64, PF_RGBA8888, [](int x, int y) {
    const float r = Radius(x, y, 64);
    const float n = Fbm(x / 8.0f, y / 8.0f, 1601, 4);
    return Colour{0.56f, 0.48f, 0.37f, (1.0f - SmoothStep(0.2f, 1.0f, r + 0.2f * n)) * 0.9f};
  });
  out.Write("data/sprites/dust.dds", DdsFile(dust.Get()));

  // A bullet hole: a black core in a ring of cracked, darkened surface.
  Ref<TPixmap> hole = MakePixmap(64, 64, PF_RGBA8888, [](int x, int y) {
    const float r = Radius(x, y, 64);
    const float angle = std::atan2(y - 31.5f, x - 31.5f);
    const float cracks = std::pow(std::fabs(std::cos(angle * 3.5f + Fbm(x / 6.0f, y / 6.0f, 1701, 2))), 30.0f);
    if (r < 0.2f) return Colour{0.02f, 0.02f, 0.02f, 1.0f};
    const float ring = (1.0f - SmoothStep(0.2f, 0.55f, r)) + cracks * (1.0f - SmoothStep(0.3f, 0.9f, r));
    return Colour{0.12f, 0.11f, 0.1f, Clamp01(ring)};
  });
  out.Write("data/sprites/bullethole.dds", DdsFile(hole.Get()));

  // The halo's flare: a hot core, a wide glow and thin rays.
  Ref<TPixmap> flare = MakePixmap(128, 128, PF_RGBA8888, [](int x, int y) {
    const float r = Radius(x, y, 128);
    const float angle = std::atan2(y - 63.5f, x - 63.5f);
    const float rays = std::pow(std::fabs(std::cos(angle * 6.0f)), 60.0f) * std::exp(-r * 2.5f) * 0.5f;
    const float glow = std::exp(-r * r * 12.0f) + 0.45f * std::exp(-r * 3.5f) + rays;
    const float edge = 1.0f - SmoothStep(0.85f, 1.0f, r);
    const float i = Clamp01(glow * edge);
    return Colour{i, i * 0.92f, i * 0.78f, i};
  });
  out.Pack("flare1.dds", DdsFile(flare.Get()));
}

// The spot light's projected pattern: the light of a window with four panes,
// round and dark at its rim, clamped by its material.
void WriteSpotPattern(AssetOutput& out) {
  Ref<TPixmap> p = MakePixmap(128, 128, PF_RGB888, [](int x, int y) {
    const float u = (x + 0.5f) / 128.0f, v = (y + 0.5f) / 128.0f;
    const float r = Radius(x, y, 128);
    const bool bar = std::fabs(u - 0.5f) < 0.025f || std::fabs(v - 0.5f) < 0.025f;
    const float rim = 1.0f - SmoothStep(0.78f, 0.95f, r);
    const float i = bar ? 0.05f : rim * (0.85f + 0.15f * (1.0f - r));
    return Colour{i, i * 0.95f, i * 0.82f, 1.0f};
  });
  out.Write("data/sprites/spotpattern.dds", DdsFile(p.Get()));
}

// The flashlight's image: a hot spot in a softer ring, dark at the rim;
// the player's spot light projects it (24-bit BMP).
void WriteFlashlight(AssetOutput& out) {
  Ref<TPixmap> p = MakePixmap(128, 128, PF_RGB888, [](int x, int y) {
    const float r = Radius(x, y, 128);
    const float ring = 0.12f * std::exp(-(r - 0.55f) * (r - 0.55f) * 60.0f);
    const float i = (0.3f + 0.7f * std::exp(-r * r * 7.0f) + ring) * (1.0f - SmoothStep(0.8f, 0.98f, r));
    return Colour{i, i * 0.97f, i * 0.9f, 1.0f};
  });
  out.Write("data/sprites/flashlight.bmp", EncodeBMP(p.Get()));
}

// The motion blur's jitter: 64 x 64 random values in the red channel,
// uncompressed so that no block loses them.
void WriteNoise(AssetOutput& out) {
  Rng rng(0x401);
  Ref<TPixmap> p = MakePixmap(64, 64, PF_RGB888, [&](int, int) { return Colour{rng.Float(), 0.0f, 0.0f, 1.0f}; });
  out.Write("data/textures/post_Noise_D.dds", EncodeDDS(p.Get(), 0, 1));
}

// The sky: a cube map of a blue sky fading to a pale horizon and a hazy
// ground, with fair-weather clouds and the sun where the scene's
// directional light comes from.
void WriteSky(AssetOutput& out) {
  const int n = 256;
  const std::array<float, 3> light = SunLightDirection();
  const float sun[3] = {-light[0], -light[1], -light[2]};
  std::array<Ref<TPixmap>, 6> faces;
  for (int f = 0; f < 6; ++f)
    faces[size_t(f)] = MakePixmap(n, n, PF_RGB888, [&](int x, int y) {
      const std::array<float, 3> d = CubeTexelDirection(f, x, y, n);
      const float e = d[1];
      const Colour horizon = Rgb(0.78f, 0.82f, 0.86f), zenith = Rgb(0.28f, 0.46f, 0.74f);
      Colour c = e >= 0.0f ? Lerp(horizon, zenith, std::pow(e, 0.6f))
                           : Lerp(horizon, Rgb(0.42f, 0.45f, 0.47f), SmoothStep(0.0f, 0.25f, -e));
      const float s = std::max(0.0f, d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]);
      if (e > 0.01f) {
        const float k = 1.4f / (e + 0.12f);
        const float cloud = Fbm(d[0] * k + 11.0f, d[2] * k - 7.0f, 1901, 5);
        const float cover = SmoothStep(0.05f, 0.5f, cloud) * SmoothStep(0.01f, 0.15f, e);
        const Colour cloudColour = Lerp(Rgb(0.62f, 0.64f, 0.68f), Rgb(0.97f, 0.96f, 0.95f), 0.4f + 0.6f * s);
        c = Lerp(c, cloudColour, cover * 0.9f);
      }
      const float glow = 0.55f * std::pow(s, 90.0f) + 0.2f * std::pow(s, 8.0f);
      const float disk = SmoothStep(0.9994f, 0.9997f, s);
      c.r += glow + disk;
      c.g += glow * 0.93f + disk;
      c.b += glow * 0.8f + disk * 0.9f;
      return c;
    });
  out.Write("data/textures/Ashgrove_Sky_001.dds", CubeDdsFile(faces));
}

}  // namespace

void WriteTextures(AssetOutput& out) {
  // Terrain layers (in the archive) and model surfaces.
  SurfaceTexture(out, "grass", true, 3.0f, Grass);
  SurfaceTexture(out, "rock", true, 6.0f, Rock);
  SurfaceTexture(out, "dirt", true, 4.0f, Dirt);
  SurfaceTexture(out, "sand", true, 2.0f, Sand);
  SurfaceTexture(out, "crate", false, 6.0f, Crate);
  SurfaceTexture(out, "stonewall", false, 8.0f, StoneWall);
  SurfaceTexture(out, "wood", false, 5.0f, Wood);
  SurfaceTexture(out, "bark", false, 6.0f, Bark);
  SurfaceTexture(out, "barrel", false, 5.0f, Barrel);
  SurfaceTexture(out, "lantern", false, 4.0f, Lantern);
  WriteLeaves(out);
  WriteGrassBlades(out);
  WriteBushLeaves(out);
  WriteSky(out);
  WriteSprites(out);
  WriteSpotPattern(out);
  WriteFlashlight(out);
  WriteNoise(out);
}

}  // namespace demoassets
