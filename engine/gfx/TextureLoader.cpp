/*
 * Turns image files into GL textures and keeps them in the texture cache. A path is resolved to a
 * location, the cache is asked for it, and on a miss the loader registered for the file's
 * extension does the work. DDS files go through LoadTextureDDS, which uploads the stored levels as
 * they are; the other formats are decoded to a pixel map whose mip chain is built at upload.
 * InitTextureLoaders must run before the first load, since an extension without a registered
 * loader is refused. Loading makes GL calls, so a context must be current.
 */
#include "gfx/TextureLoader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

#include "core/AppLog.h"
#include "core/Stream.h"
#include "gfx/DdsReader.h"
#include "gfx/ImageCodecs.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "core/FileSystem.h"
#include "gfx/detail/GfxFiles.h"
#include "resources/AbstractStream.h"

namespace {

struct LoaderGlobals {
  TMap<Ref<TTextureLoader>> map;
  TList<TTextureLoader> list;
  bool initialised = false;
};

// Built at the first call and never deleted, so the registry can still be used while other static
// objects are being destroyed.
LoaderGlobals& G() {
  static LoaderGlobals* g = new LoaderGlobals;
  return *g;
}

// The constructor has already appended the loader to list() by the time it is entered in map(); a
// second loader for the same extension replaces the first in map() only.
template <class L>
void Register(const char* ext) {
  Ref<TTextureLoader> loader(new L);
  loader->extension = ext;
  TTextureLoader::map()[ext] = loader;
}

GLenum DDSFormatToGL(DDSFormat f) {
  switch (f) {
    case DDS_DXT1: return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case DDS_DXT1_ALPHA: return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case DDS_DXT3: return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case DDS_DXT5: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    case DDS_RGB: return GL_RGB;
    case DDS_RGBA: return GL_RGBA;
  }
  return GL_RGBA;
}

// Bytes one tightly packed level needs. The DXT formats store 4 x 4 blocks, and a partly covered
// block counts whole: 5 x 3 pixels take 2 x 1 blocks, so 16 bytes as DXT1 or 32 as DXT5.
size_t LevelBytes(DDSFormat f, int w, int h) {
  size_t blocks = size_t((w + 3) / 4) * size_t((h + 3) / 4);
  switch (f) {
    case DDS_DXT1:
    case DDS_DXT1_ALPHA: return blocks * 8;
    case DDS_DXT3:
    case DDS_DXT5: return blocks * 16;
    case DDS_RGB: return size_t(w) * size_t(h) * 3;
    case DDS_RGBA: return size_t(w) * size_t(h) * 4;
  }
  // A format outside the enum gets a size no buffer can reach, so the caller's size test refuses
  // it.
  return SIZE_MAX;
}

void UploadLevel(GLenum target, int level, GLenum format, bool compressed, const TDDSLevel& l) {
  if (compressed) {
    glCompressedTexImage2DARB(target, level, format, l.width, l.height, 0, GLsizei(l.data.size()),
                              l.data.data());
  } else {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, l.width);
    // Rows are packed without padding: a row of 3 RGB pixels is 9 bytes, which the default
    // alignment of 4 would step over as 12. Both settings are global to the context, so they go
    // back to GL's defaults after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, level, GLint(format), l.width, l.height, 0, format, GL_UNSIGNED_BYTE,
                 l.data.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
}

// The largest image any texture loader takes: sides the driver accepts, and
// the pixel budget.
TImageLimits TextureLimits() {
  TImageLimits limits;
  limits.maxSide = std::min(kMaxPixmapSide, glMaxTextureSize());
  limits.maxPixels = kMaxTexturePixels;
  return limits;
}

}  // namespace

TTextureLoader::TTextureLoader() { list().AddLast(this); }

TMap<Ref<TTextureLoader>>& TTextureLoader::map() { return G().map; }
TList<TTextureLoader>& TTextureLoader::list() { return G().list; }

Ref<TTexture> TDDSTextureLoader::Load(const std::string& path) { return LoadTextureDDS(path); }
Ref<TTexture> TJPGTextureLoader::Load(const std::string& path) { return LoadTextureFromPixmap(path); }
Ref<TTexture> TBMPTextureLoader::Load(const std::string& path) { return LoadTextureFromPixmap(path); }
Ref<TTexture> TTGATextureLoader::Load(const std::string& path) { return LoadTextureFromPixmap(path); }
Ref<TTexture> TPNGTextureLoader::Load(const std::string& path) { return LoadTextureFromPixmap(path); }

void InitTextureLoaders() {
  // Without this flag a second call would make a second set of loaders.
  if (G().initialised) return;
  G().initialised = true;
  Register<TDDSTextureLoader>("dds");
  Register<TJPGTextureLoader>("jpg");
  Register<TBMPTextureLoader>("bmp");
  Register<TTGATextureLoader>("tga");
  Register<TPNGTextureLoader>("png");
}

Ref<TTexture> LoadTexture(const std::string& path, int32_t flags) {
  const TAssetLocation location = LocateAsset(path);
  if (!location) {
    if (!(flags & LOADTEXTURE_QUIET)) AppLog("Failed to load texture \"" + path + "\": Path not found.", APPLOG_WARNING);
    return nullptr;
  }
  return LoadTexture(location, flags);
}

// The quiet flag silences only a failed load; an extension without a loader still warns.
Ref<TTexture> LoadTexture(const TAssetLocation& location, int32_t flags) {
  const bool quiet = flags & LOADTEXTURE_QUIET;
  const std::string& apath = location.Url();
  // Asked before anything is opened, so a cached texture comes back whatever the flags.
  if (TTexture* hit = TTexture::Find(apath)) return hit;
  auto it = TTextureLoader::map().find(GfxExtension(apath));
  if (it == TTextureLoader::map().end()) {
    AppLog("Failed to load texture \"" + apath + "\": No loader available for extension.", APPLOG_WARNING);
    return nullptr;
  }
  AppLog("Loading texture \"" + apath + "\"...");
  Ref<TTexture> texture = it->second->Load(apath);
  if (!texture) {
    if (!quiet) AppLog("Failed to load texture \"" + apath + "\".", APPLOG_WARNING);
    return nullptr;
  }
  texture->time = int32_t(FileTime(apath));
  // Only a successful load is cached; a file that failed is tried again at the next request.
  TTexture::map()[apath] = texture;
  texture->name = apath;
  return texture;
}

Ref<TTexture> LoadTextureFromPixmap(const std::string& path) {
  // A file that does not open is LoadTexture's to report (or not, when the
  // texture is asked for quietly), wherever it was looked for.
  Ref<TStream> stream(ReadStream(path));
  if (!stream) return nullptr;
  // Decoding comes before the texture is created, so an unreadable file costs no GL object.
  Ref<TPixmap> pixmap = LoadPixmap(stream, TextureLimits());
  stream->Close();
  if (!pixmap) return nullptr;
  Ref<TTexture> t = CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  if (!t) return nullptr;
  t->SetPixels(pixmap, 0, 0);
  return t;
}

Ref<TTexture> LoadTextureDDS(const std::string& path) {
  std::optional<TDDSImage> dds = LoadDDS(path, TextureLimits());
  if (!dds) return nullptr;
  // Cube maps have their own, possibly smaller, limit.
  if (dds->cubemap && dds->width > glMaxCubemapSize()) return nullptr;
  // The upload loops ask for every face and level: 6 faces of 10 levels need 60 images.
  if (dds->images.size() != size_t(dds->faces) * size_t(dds->levels)) return nullptr;
  // GL reads each level's full size from its memory: every level must hold it.
  for (const TDDSLevel& l : dds->images)
    if (l.width < 1 || l.height < 1 || l.data.size() < LevelBytes(dds->format, l.width, l.height))
      return nullptr;
  // Every check is done: from here on the new texture is handed back.
  Ref<TTexture> t = dds->cubemap ? CreateCubemap(0, 0, GL_RGBA) : CreateTexture(0, 0, GL_RGBA, GL_TEXTURE_2D);
  if (!t) return nullptr;
  GLenum target = dds->cubemap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  t->_target = int32_t(target);
  t->Bind(0);
  // The texture was created 0 x 0, without an image, so its size has to be recorded here.
  t->_width = dds->width;
  t->_height = dds->height;
  GLenum format = DDSFormatToGL(dds->format);
  bool compressed = dds->Compressed();
  if (dds->cubemap) {
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  for (int face = 0; face < dds->faces; ++face) {
    GLenum faceTarget = dds->cubemap ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target;
    for (int level = 0; level < dds->levels; ++level)
      UploadLevel(faceTarget, level, format, compressed, dds->Level(face, level));
  }
  // A chain that stops short of 1 x 1 is still complete for mip-mapping.
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, dds->levels - 1);
  // With one level there is nothing to blend between, so the mip-map filter set at creation is
  // replaced.
  if (dds->levels == 1) {
    t->SetFilter(TEXFILTER_PIXEL);
    AppLog("Texture contains no mipmaps.", APPLOG_WARNING);
  }
  return t;
}
