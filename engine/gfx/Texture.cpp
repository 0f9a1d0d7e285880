/*
 * Wraps OpenGL texture objects: creating them, uploading and reading back pixels, sampling state,
 * saving to image files, and a cache of shared textures by path. Methods that touch GL state first
 * call Bind(0), so the texture in use on unit 0 is replaced as a side effect. Filter, wrap and
 * anisotropy are kept as plain values and sent again by Bind, which is how a change to the global
 * filter settings reaches a texture made earlier. Creation needs a current GL context, and the
 * cache has to be cleared while that context still exists if the GL objects are to be deleted.
 */
#include "gfx/Texture.h"

#include "core/Error.h"
#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "gfx/DdsWriter.h"
#include "gfx/ImageCodecs.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/detail/GfxFiles.h"
#include "platform/Window.h"

static_assert(GL_TEXTURE_2D == 0x0DE1 && GL_RGBA == 0x1908);

// Chooses between blending two mip levels (nonzero) and using the nearest one (0); a texture picks
// up a change at its next Bind.
int32_t TFilterEnabled = 0;
// 1 means no anisotropy. AFilter keeps it between 1 and MaxAFilter().
float AFilterEnabled = 1.0f;

namespace {

// Globals holding GL objects live on the heap and are never destroyed by a
// static destructor: the context is gone by then.
struct TextureGlobals {
  TMap<Ref<TTexture>> cache;
  // The second index stops at 32, the same cap MaxTextureUnits applies.
  Ref<TTexture> binding[4][32];
  // -1 in this field and the next means the driver has not been asked yet.
  int32_t afilterSupported = -1;
  int32_t maxAFilter = -1;
};

// Built on first use, so code running during static initialisation can reach it too.
TextureGlobals& G() {
  static TextureGlobals* g = new TextureGlobals;
  return *g;
}

// Pixel store settings that walk rows of `pitch` bytes of `bpp`-byte pixels.
void RowLayout(int pitch, int bpp, GLint& rowLength, GLint& alignment) {
  // GL takes the row length in pixels and rounds the resulting bytes up to the alignment. Two
  // 3-byte pixels padded to a pitch of 8 give a row length of 2 and an alignment of 8: 6 bytes
  // round up to 8, the real pitch.
  rowLength = bpp > 0 ? pitch / bpp : 0;
  alignment = pitch % 8 == 0 ? 8 : pitch % 4 == 0 ? 4 : pitch % 2 == 0 ? 2 : 1;
}

bool IsDepthFormat(GLint f) {
  return f == GL_DEPTH_COMPONENT || f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24 ||
         f == GL_DEPTH_COMPONENT32 || f == GL_DEPTH24_STENCIL8_EXT || f == GL_DEPTH_COMPONENT32F;
}

// Image uploads and level queries on a cube map must name one face, while binding and parameters
// use the cube map target itself. The six face constants are consecutive, so cubeface runs from 0
// to 5.
GLenum FaceTarget(const TTexture& t, int32_t cubeface) {
  return t._target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeface)
                                          : GLenum(t._target);
}

// An unknown filter value sends nothing, leaving the texture's current GL parameters in place.
void SendFilter(GLenum target, int32_t filter) {
  switch (filter) {
    case TEXFILTER_MIPMAP:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                      TFilterEnabled ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
      // Magnification has no mipmap modes, so TFilterEnabled matters only for the minifying
      // filter.
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
    case TEXFILTER_SMOOTH:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
    case TEXFILTER_PIXEL:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      break;
    default: break;
  }
}

void SendWrap(GLenum target, const int32_t clamp[3]) {
  glTexParameteri(target, GL_TEXTURE_WRAP_S, clamp[0] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, clamp[1] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_R, clamp[2] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
}

}  // namespace

TMap<Ref<TTexture>>& TTexture::map() { return G().cache; }

// The returned pointer holds no reference. If only the cache owns the texture, the next TTexture
// constructed drops it, so a caller keeping it must take a Ref first.
TTexture* TTexture::Find(const std::string& n) {
  // Keys are canonical paths, lower case already: only another spelling
  // needs lower-casing.
  auto it = IsFoldedPath(n) ? map().find(n) : map().find(LowerAscii(n));
  return it == map().end() ? nullptr : it->second.Get();
}

TTexture::TTexture() {
  RequireGLContext();
  // Drop the cached textures that nothing but the cache holds any more.
  std::vector<std::string> unused;
  for (auto& [key, tex] : map())
    if (RefCount(tex.Get()) == 1) unused.push_back(key);
  // Erasing inside the loop above would invalidate its iterator, hence the separate list of keys.
  for (const std::string& key : unused) map().erase(key);
  GLuint id = 0;
  glGenTextures(1, &id);
  _index = int32_t(id);
}

TTexture::~TTexture() {
  if (!name.empty()) AppLog("Deleting texture \"" + name + "\".");
  // Without a current context there is nothing valid to call GL on, so only the C++ object is
  // released.
  if (!GLContextCurrent()) return;
  if (_index) {
    GLuint id = GLuint(_index);
    glDeleteTextures(1, &id);
  }
  for (int i = 0; i < 6; ++i) {
    if (framebuffer[i]) {
      GLuint f = GLuint(framebuffer[i]);
      glDeleteFramebuffersEXT(1, &f);
    }
    if (renderbuffer[i]) {
      GLuint r = GLuint(renderbuffer[i]);
      glDeleteRenderbuffersEXT(1, &r);
    }
  }
}

// The level argument is ignored. The stored size is the one requested or last uploaded, which can
// differ from the GL level's size when GLU rescaled the image.
int32_t TTexture::Width(int32_t) { return _width; }
int32_t TTexture::Height(int32_t) { return _height; }

int32_t TTexture::Format(int32_t miplevel) {
  Bind(0);
  GLint f = 0;
  // Asks the first face of a cube map, whichever face the caller is interested in.
  glGetTexLevelParameteriv(FaceTarget(*this, 0), miplevel, GL_TEXTURE_INTERNAL_FORMAT, &f);
  return f;
}

void TTexture::SetFilter(int32_t f) {
  Bind(0);
  // Stored as well as sent, because Bind sends the stored value again and would otherwise undo the
  // change.
  filter = f;
  SendFilter(GLenum(_target), filter);
}

void TTexture::Clamp(int32_t x, int32_t y, int32_t z) {
  Bind(0);
  clampmode[0] = x;
  clampmode[1] = y;
  clampmode[2] = z;
  SendWrap(GLenum(_target), clampmode);
}

// Expects unit 0 to be active on entry: for unit 0 no switch is made, and for another unit the
// switch is undone at the end. Keep that pairing, or later calls to Bind(0) would affect the wrong
// unit.
void TTexture::Bind(int32_t unit) {
  if (unit != 0) glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
  GLenum target = GLenum(_target);
  glBindTexture(target, GLuint(_index));
  // Drivers without anisotropic filtering reject the parameter.
  if (AFilterSupported())
    glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, GLint(AFilterEnabled));
  // Sampling parameters belong to the bound texture object, so these calls must follow
  // glBindTexture.
  SendFilter(target, filter);
  SendWrap(target, clampmode);
  if (unit != 0) glActiveTextureARB(GL_TEXTURE0_ARB);
}

// For a cube map this uploads one level of one face. For other targets miplevel and cubeface are
// ignored, and GLU builds the whole mipmap chain from the pixmap.
void TTexture::SetPixels(const TPixmap* pixmap, int32_t miplevel, int32_t cubeface) {
  if (!pixmap) return;
  Bind(0);
  _width = pixmap->Width();
  _height = pixmap->Height();
  GLenum format = GL_RGBA, internal = GL_RGBA;
  switch (pixmap->Format()) {
    case PF_A8: format = internal = GL_ALPHA; break;
    case PF_I8: format = internal = GL_LUMINANCE; break;
    // BGR orders exist in GL only as a layout of client memory, so the texture itself is stored as
    // RGB or RGBA.
    case PF_BGR888: format = GL_BGR; internal = GL_RGB; break;
    case PF_BGRA8888: format = GL_BGRA; internal = GL_RGBA; break;
    case PF_RGB888: format = internal = GL_RGB; break;
    case PF_RGBA8888: format = internal = GL_RGBA; break;
    default: return;
  }
  if (_target == GL_TEXTURE_CUBE_MAP) {
    GLint rowLength = 0, alignment = 4;
    RowLayout(pixmap->Pitch(), pixmap->BytesPerPixel(), rowLength, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexImage2D(FaceTarget(*this, cubeface), miplevel, GLint(internal), _width, _height, 0, format,
                 GL_UNSIGNED_BYTE, pixmap->Pixels());
  } else {
    // GLU uploads its smaller levels from its own packed buffers under the
    // caller's row length, reading past them: hand it packed rows and the
    // default row length.
    const size_t row = size_t(_width) * size_t(pixmap->BytesPerPixel());
    std::vector<uint8_t> packed;
    const uint8_t* src = pixmap->Pixels();
    // Copies only when rows are padded: 3 pixels of 3 bytes with a pitch of 12 are packed down to
    // 9 bytes a row, which also requires the alignment of 1 set below.
    if (size_t(pixmap->Pitch()) != row) {
      packed.resize(row * size_t(_height));
      for (int y = 0; y < _height; ++y)
        std::memcpy(packed.data() + row * size_t(y), pixmap->PixelPtr(0, y), row);
      src = packed.data();
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gluBuild2DMipmaps(GLenum(_target), GLint(internal), _width, _height, format, GL_UNSIGNED_BYTE, src);
  }
  // Pixel store settings are global to the context; putting back GL's defaults keeps this layout
  // from skewing later uploads elsewhere.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Returns Null when the level has no image. Format leaves the texture bound on unit 0, and the
// queries below rely on that.
Ref<TPixmap> TTexture::GetPixels(int32_t miplevel, int32_t cubeface) {
  GLint internal = Format(miplevel);
  GLenum read = GL_RGBA;
  int format = PF_RGBA8888;
  switch (internal) {
    case GL_ALPHA8:
    case GL_ALPHA: read = GL_ALPHA; format = PF_A8; break;
    case GL_LUMINANCE8:
    case GL_LUMINANCE: read = GL_LUMINANCE; format = PF_I8; break;
    case GL_RGB:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: read = GL_RGB; format = PF_RGB888; break;
    default:
      // Depth reads as depth, into grey; any colour format as RGBA.
      if (IsDepthFormat(internal)) {
        // Read as unsigned bytes, depth 0 to 1 becomes grey 0 to 255, so finer depth precision is
        // lost.
        read = GL_DEPTH_COMPONENT;
        format = PF_I8;
      }
      break;
  }
  // The pixel map takes the level's real size: GLU may have rescaled the
  // image, and a smaller map would be written past its end.
  GLenum face = FaceTarget(*this, cubeface);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(face, miplevel, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(face, miplevel, GL_TEXTURE_HEIGHT, &h);
  if (w <= 0 || h <= 0) return nullptr;
  Ref<TPixmap> pixmap = CreatePixmap(w, h, format, 4);
  GLint rowLength = 0, alignment = 4;
  RowLayout(pixmap->Pitch(), pixmap->BytesPerPixel(), rowLength, alignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glGetTexImage(face, miplevel, read, GL_UNSIGNED_BYTE, pixmap->Pixels());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return pixmap;
}

int32_t TTexture::Save(const std::string& path) {
  std::string ext = GfxExtension(path);
  // Checked before the readback, so an unsupported extension returns 0 without touching GL.
  if (ext != "jpg" && ext != "bmp" && ext != "png" && ext != "tga" && ext != "dds") return 0;
  Ref<TPixmap> pixmap = GetPixels(0, 0);
  if (!pixmap) return 0;
  if (ext == "jpg") return SavePixmapJPEG(pixmap, path, 75);
  if (ext == "bmp") return SavePixmapBMP(pixmap, path);
  if (ext == "png") return SavePixmapPNG(pixmap, path, 5);
  if (ext == "tga") return SavePixmapTGA(pixmap, path);
  return SavePixmapDDS(pixmap, path, pixmap->Format() == PF_RGBA8888 ? 5 : 1, 1);
}

void TTexture::GenMipmaps() {
  Bind(0);
  // The ATI path sets a texture parameter that makes the driver rebuild the smaller levels when
  // the base level next changes. The other path builds them at once from the present base level,
  // so it must come after the pixels are in place.
  if (glGetVendor() == VENDOR_ATI) glTexParameteri(GLenum(_target), GL_GENERATE_MIPMAP, 1);
  else glGenerateMipmapEXT(GLenum(_target));
}

Ref<TTexture> CreateTexture(int32_t width, int32_t height, int32_t format, int32_t target) {
  RequireGLContext();
  // Too large a size returns Null before any GL object is made.
  if (width > glMaxTextureSize() || height > glMaxTextureSize()) return nullptr;
  Ref<TTexture> t(new TTexture);
  // Must be set before the first Bind, since GL fixes a texture object's type by the target it is
  // first bound to.
  t->_target = target;
  t->Bind(0);
  // Reserves level 0 with undefined contents; a zero size leaves the texture without an image. The
  // mipmap filter set below needs the smaller levels too, so supply them or pick another filter
  // before sampling.
  if (width > 0 && height > 0)
    glTexImage2D(GLenum(target), 0, format, width, height, 0, GLenum(format), GL_UNSIGNED_BYTE, nullptr);
  t->_width = width;
  t->_height = height;
  t->SetFilter(TEXFILTER_MIPMAP);
  return t;
}

Ref<TTexture> CreateCubemap(int32_t width, int32_t height, int32_t) {
  RequireGLContext();
  if (width > glMaxTextureSize() || height > glMaxTextureSize()) return nullptr;
  Ref<TTexture> t(new TTexture);
  t->_target = GL_TEXTURE_CUBE_MAP;
  t->Bind(0);
  // Clamping keeps filtering at a face's border from wrapping round to its opposite edge. No
  // storage is reserved here: each face gets its image through SetPixels.
  t->Clamp(1, 1, 1);
  t->_width = width;
  t->_height = height;
  return t;
}

void BindTexture(TTexture* texture, int32_t unit) {
  if (texture) {
    texture->Bind(unit);
    return;
  }
  if (unit != 0) glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
  // With no texture to tell the target, the unit is cleared for each of these four.
  glBindTexture(GL_TEXTURE_1D, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, 0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  if (unit != 0) glActiveTextureARB(GL_TEXTURE0_ARB);
}

void TextureFilter(TTexture* texture, int32_t filter) { NotNull(texture, "TextureFilter")->SetFilter(filter); }
std::string TextureName(TTexture* texture) { return NotNull(texture, "TextureName")->name; }
int32_t TextureWidth(TTexture* texture) { return NotNull(texture, "TextureWidth")->Width(0); }
int32_t TextureHeight(TTexture* texture) { return NotNull(texture, "TextureHeight")->Height(0); }
int32_t SaveTexture(TTexture* texture, const std::string& path) { return NotNull(texture, "SaveTexture")->Save(path); }
void TFilter(int32_t mode) { TFilterEnabled = mode; }

int32_t AFilterSupported() {
  int32_t& c = G().afilterSupported;
  if (c == -1) c = glExtensionSupported("GL_EXT_texture_filter_anisotropic");
  return c;
}

// Mesa's software rasteriser filters anisotropically by walking the whole
// footprint a fragment's derivatives describe. A fragment whose derivatives
// are enormous (a triangle edge grazing the eye plane) gives a footprint that
// takes hours to walk: the frame never ends. There, textures filter as if
// anisotropic filtering were off.
static bool AnisotropicFilterHangs() {
  return glGetDevice().find("llvmpipe") != std::string::npos;
}

int32_t MaxAFilter() {
  // Worked out once and kept. A result of 1 makes AFilter refuse anything higher, which is how
  // filtering stays off where it is unsupported or would hang.
  int32_t& c = G().maxAFilter;
  if (c == -1) {
    c = AFilterSupported() ? std::max(1, glGetInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)) : 1;
    if (c > 1 && AnisotropicFilterHangs()) {
      AppLog("Anisotropic texture filtering is off on this software renderer.");
      c = 1;
    }
  }
  return c;
}

int32_t AFilter(float anisotropy) {
  // A level above the maximum returns 0 and keeps the old setting. One below 1 is raised: 0.5 is
  // stored as 1 and returns 1.
  if (anisotropy > float(MaxAFilter())) return 0;
  AFilterEnabled = std::max(1.0f, anisotropy);
  return 1;
}

int32_t MaxTextureUnits() { return std::min(32, glMaxTextureUnits()); }
int32_t MaxTextureSize() { return glMaxTextureSize(); }

// Gives the first of a row's 32 slots. The row is clamped, so 7 yields row 3, but the caller must
// keep the unit index below 32.
Ref<TTexture>* TextureBinding(int32_t row) { return G().binding[std::clamp(row, 0, 3)]; }

void ClearTextureCache() {
  // The slots hold references of their own, so both they and the cache must let go. A texture
  // still referenced elsewhere survives until its last Ref is dropped.
  for (auto& row : G().binding)
    for (auto& t : row) t = nullptr;
  G().cache.clear();
}
