// The terrain's map files: height maps (raw 16-bit or images), normal maps
// and alpha maps, read and written.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/AppLog.h"
#include "core/Stream.h"
#include "core/Text.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"
#include "gfx/TextureLoader.h"
#include "terrain/Terrain.h"
#include "terrain/detail/MapUpload.h"
#include "terrain/detail/Progress.h"

namespace {

std::string Extension(const std::string& path) { return LowerAscii(ExtractExt(path)); }

// A texture of the terrain's own holding the pixel map, clamped on every axis.
Ref<TTexture> OwnTexture(const TPixmap* pixmap) {
  Ref<TTexture> texture = CreateTexture(0, 0, pixmap->Format() == PF_RGB888 ? GL_RGB : GL_RGBA, GL_TEXTURE_2D);
  if (!texture) return nullptr;
  UploadWholeMap(*texture, *pixmap);
  texture->Clamp(1, 1, 1);
  return texture;
}

// Writes an image map by extension: "jpg" (quality), "png" (level 5), "tga",
// "bmp", and "dds" as ddsFormat with mipmaps when ddsFormat is not 0. 0 for
// any other extension.
int SaveMap(const TPixmap* map, const std::string& path, int quality, int ddsFormat) {
  const std::string ext = Extension(path);
  std::vector<uint8_t> bytes;
  if (ext == "jpg") bytes = EncodeJPEG(map, quality);
  else if (ext == "png") bytes = EncodePNG(map, 5);
  else if (ext == "tga") bytes = EncodeTGA(map);
  else if (ext == "bmp") bytes = EncodeBMP(map);
  else if (ext == "dds" && ddsFormat != 0) bytes = EncodeDDS(map, ddsFormat, 1);
  else return 0;
  return WriteWholeFile(path, bytes);
}

}  // namespace

// --- Height maps -------------------------------------------------------------------------

int TTerrain::LoadHeightmap(const std::string& path, const TerrainProgressFunc& progress) {
  if (fixed || resolution < 2) return 0;
  const std::string ext = Extension(path);
  if (ext != "raw" && ext != "r16") {
    Ref<TPixmap> pixmap = LoadPixmap(path);
    if (!pixmap) return 0;
    SetHeightmap(pixmap, progress);
    return 1;
  }
  const size_t count = size_t(resolution) * size_t(resolution);
  std::vector<uint8_t> bytes(count * 2);
  if (!LoadRaw(path, bytes.data(), int64_t(bytes.size()))) return 0;
  TTerrainProgress report(progress, double(count));
  const int res = resolution;
  const size_t stride = size_t(res) + 1;
  if (sectors > 0 || heightarray.size() != stride * stride) {
    for (int r = 0; r < res; ++r)
      for (int c = 0; c < res; ++c) {
        const size_t at = (size_t(r) * size_t(res) + size_t(c)) * 2;
        PutMapHeight(c, res - 1 - r, float(Le16(bytes.data() + at)) / 65535.0f);
        report.Step();
      }
  } else {
    // Before the first Build every height is stored directly. The file runs
    // row by row and the grid column by column: taken a band of columns at a
    // time, each column of the band is written as one run, where a whole
    // row at a time touched a new cache line for every sample.
    constexpr int kBand = 64;
    for (int c0 = 0; c0 < res; c0 += kBand) {
      const int c1 = std::min(res, c0 + kBand);
      for (int r = 0; r < res; ++r) {
        const uint8_t* row = bytes.data() + size_t(r) * size_t(res) * 2;
        for (int c = c0; c < c1; ++c) StoreHeight(c, res - 1 - r, float(Le16(row + size_t(c) * 2)) / 65535.0f);
      }
    }
    report.Steps(int64_t(count));
  }
  FinishMapHeights();
  return 1;
}

int TTerrain::LoadRaw(const std::string& url, void* data, int64_t size) {
  if (size < 0 || (size > 0 && !data)) return 0;
  Ref<TStream> stream(ReadStream(url));
  if (!stream) return 0;
  const int64_t actual = stream->Size();
  if (actual != size) {
    // A file of another terrain's size is a bad asset, not a reason to stop
    // the program or wait for a click: the caller goes on without it.
    AppLog("Raw data stream size does not match requested size (" + std::to_string(actual) + ", " +
               std::to_string(size) + "): \"" + url + "\".",
           APPLOG_WARNING);
    return 0;
  }
  auto* p = static_cast<uint8_t*>(data);
  int64_t done = 0;
  while (done < size) {
    const int64_t n = stream->Read(p + done, size - done);
    if (n <= 0) return 0;  // the file ended (or failed) early
    done += n;
  }
  return 1;
}

int TTerrain::SaveRaw(const std::string& url, const void* data, int64_t size) {
  if (size < 0 || (size > 0 && !data)) return 0;
  return WriteWholeFile(url, data, size_t(size)) ? 1 : 0;
}

int TTerrain::SaveHeightmap(const std::string& path, int quality) {
  if (fixed || resolution < 1) return 0;
  const std::string ext = Extension(path);
  if (ext == "raw") {
    const size_t count = size_t(resolution) * size_t(resolution);
    std::vector<uint8_t> bytes(count * 2);
    for (int r = 0; r < resolution; ++r)
      for (int c = 0; c < resolution; ++c)
        Put16(bytes.data() + (size_t(r) * size_t(resolution) + size_t(c)) * 2,
              heightarray[size_t(GridVertex(c, resolution - 1 - r))]);
    return SaveRaw(path, bytes.data(), int64_t(bytes.size()));
  }
  if (ext != "jpg" && ext != "png" && ext != "tga" && ext != "bmp") return 0;
  Ref<TPixmap> map = GetHeightmap();
  return map ? SaveMap(map, path, quality, 0) : 0;
}

// --- Normal maps ---------------------------------------------------------------------------

int TTerrain::LoadNormalMap(const std::string& path) {
  // The cached texture only decodes the file: the terrain edits its map and
  // uploads it into a texture of its own, which nobody else sees.
  Ref<TTexture> loaded = LoadTexture(path, 0);
  if (!loaded) return 0;
  if (loaded->Width(0) != resolution || loaded->Height(0) != resolution) {
    const std::string r = std::to_string(resolution);
    AppLog("Image resolution does not match terrain (" + std::to_string(loaded->Width(0)) + " x " +
               std::to_string(loaded->Height(0)) + ", " + r + " x " + r + "): \"" + path + "\".",
           APPLOG_WARNING);
    return 0;
  }
  Ref<TPixmap> map = loaded->GetPixels(0, 0);
  if (!map || map->Width() != resolution || map->Height() != resolution) return 0;
  if (map->Format() != PF_RGB888 && map->Format() != PF_RGBA8888) map = map->Convert(PF_RGB888);
  Ref<TTexture> texture = OwnTexture(map);
  if (!texture) return 0;
  normalmap = map;
  normaltexture = texture;
  return 1;
}

int TTerrain::SaveNormalmap(const std::string& path, int quality) {
  if (fixed || !normalmap) return 0;
  return SaveMap(normalmap, path, quality, 1);
}

// --- Alpha maps ------------------------------------------------------------------------------

int TTerrain::LoadAlphaMap(const std::string& path, int index) {
  if (resolution < 1) return 0;
  if (index == 0) {
    Ref<TTexture> loaded = LoadTexture(path, 0);
    if (!loaded) return 0;
    Ref<TPixmap> map = loaded->GetPixels(0, 0);
    if (!map) return 0;
    if (map->Format() != PF_RGBA8888) map = map->Convert(PF_RGBA8888);
    if (map->Width() != resolution || map->Height() != resolution) map = map->Resize(resolution, resolution);
    Ref<TTexture> texture = OwnTexture(map);
    if (!texture) return 0;
    alphamap = map;
    alphatexture = texture;
    return 1;
  }
  if (index < 1 || index > 4 || !alphamap) return 0;
  Ref<TPixmap> image = LoadPixmap(path);
  if (!image) return 0;
  if (image->Width() != resolution || image->Height() != resolution) image = image->Resize(resolution, resolution);
  // Red, green, blue, alpha: bytes 0 to 3 of an RGBA texel.
  const int channel = index - 1;
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x)
      alphamap->PixelPtr(x, y)[channel] = uint8_t((image->ReadPixel(x, y) >> 16) & 0xFF);
  UpdateAlphaMap(0, 0, -1, -1);
  return 1;
}

Ref<TPixmap> TTerrain::GetAlphaMap(int index) {
  if (!alphamap) return nullptr;
  if (index == 0) return alphamap->Copy();
  if (index < 1 || index > 4) return nullptr;
  const int w = alphamap->Width(), h = alphamap->Height();
  Ref<TPixmap> grey = CreatePixmap(w, h, PF_I8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *grey->PixelPtr(x, y) = alphamap->PixelPtr(x, y)[index - 1];
  return grey;
}

int TTerrain::SaveAlphaMap(const std::string& path, int quality) {
  Ref<TPixmap> map = GetAlphaMap(0);
  return map ? SaveMap(map, path, quality, -1) : 0;
}

int TLayer::SaveAlphaMap(const std::string& path, int quality) {
  Ref<TPixmap> map = GetAlphamap();
  return map ? SaveMap(map, path, quality, -1) : 0;
}

// --- Terrain functions ------------------------------------------------------------------------

int LoadTerrainHeightmap(TTerrain* terrain, const std::string& path) {
  return NotNull(terrain, "LoadTerrainHeightmap")->LoadHeightmap(path);
}

int LoadTerrainNormalmap(TTerrain* terrain, const std::string& path) {
  return NotNull(terrain, "LoadTerrainNormalmap")->LoadNormalMap(path);
}

int LoadTerrainAlphamap(TTerrain* terrain, const std::string& path, int layer) {
  return NotNull(terrain, "LoadTerrainAlphamap")->LoadAlphaMap(path, layer);
}

int SaveTerrainHeightmap(TTerrain* terrain, const std::string& path) {
  return NotNull(terrain, "SaveTerrainHeightmap")->SaveHeightmap(path, 75);
}

int SaveTerrainNormalmap(TTerrain* terrain, const std::string& path) {
  return NotNull(terrain, "SaveTerrainNormalmap")->SaveNormalmap(path, 75);
}

int SaveTerrainAlphamap(TTerrain* terrain, const std::string& path, int) {
  return NotNull(terrain, "SaveTerrainAlphamap")->SaveAlphaMap(path, 75);
}
