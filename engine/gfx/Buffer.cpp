/*
 * Creates, switches, copies and reads back OpenGL render targets. The functions share one record
 * holding the back buffer and the current target; code that binds another framebuffer for a while
 * uses that record to put the current one back. Creating a target allocates textures, attaches
 * them to a new framebuffer object and checks it for completeness, while SetBuffer makes a target
 * current and sets its viewport and projection. Attaching, draw-buffer lists and copies all rely
 * on the normal buffer owning attachment 1. ClearRenderTargets ends the cycle and needs the
 * context still alive to delete framebuffer objects.
 */
#include "gfx/Buffer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Notify.h"
#include "gfx/FramebufferStatus.h"
#include "gfx/Graphics2D.h"
#include "gfx/ImageCodecs.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/detail/GfxFiles.h"
#include "platform/Window.h"

int32_t wireframemode = 0;
// Kept on the heap for the whole run: a static destructor would release the
// program after the context is gone.
Ref<TShader>& Shader_DepthBlit = *new Ref<TShader>();

namespace {

// Globals holding GL objects live on the heap and are never destroyed by a
// static destructor: the context is gone by then.
struct BufferGlobals {
  // Its framebuffer field stays 0, GL's name for the window's own framebuffer.
  Ref<TBuffer> back;
  // A counted reference, so the current target survives even when its creator lets go of it.
  Ref<TBuffer> current;
  bool normalBufferWarningGiven = false;
  // When set, it answers completeness checks in place of GL, so a refused format can be simulated.
  std::function<GLenum(GLenum)> probe;
};

// Built on the first call, so it is ready even for code that runs during static initialisation.
BufferGlobals& G() {
  static auto* g = new BufferGlobals;
  return *g;
}

// The attachment slot of colour buffer n: the normal buffer owns slot 1.
int32_t ColorSlot(int32_t n) { return n == 0 ? 0 : n + 1; }

// The texture held in attachment slot 0..3.
TTexture* SlotTexture(const TBuffer& b, int32_t slot) {
  // Must stay the inverse of ColorSlot: colour buffers 0, 1 and 2 map to slots 0, 2 and 3.
  switch (slot) {
    case 0: return b.colorbuffer[0].Get();
    case 1: return b.normalbuffer.Get();
    case 2: return b.colorbuffer[1].Get();
    case 3: return b.colorbuffer[2].Get();
    default: return nullptr;
  }
}

// A render-target texture: clamped, nearest-filtered, level 0 defined by the
// caller.
Ref<TTexture> NewTargetTexture(int32_t width, int32_t height) {
  Ref<TTexture> t = CreateTexture(width, height, GL_RGBA, GL_TEXTURE_2D);
  if (!t) return nullptr;
  // DefineLevel takes the size of the storage from these two fields.
  t->_width = width;
  t->_height = height;
  t->Bind(0);
  t->Clamp(1, 1, 1);
  t->SetFilter(TEXFILTER_PIXEL);
  return t;
}

// The null pointer allocates storage without uploading, so the contents are undefined until
// something is drawn or cleared. Calling it again on the same texture replaces the storage, which
// is how CreateBuffer changes to another format.
void DefineLevel(TTexture* t, GLint internal, GLenum format) {
  t->Bind(0);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, t->_width, t->_height, 0, format, GL_UNSIGNED_BYTE, nullptr);
}

// Works on the framebuffer bound at the time, so callers bind theirs first. A null texture passes
// name 0, which detaches whatever the slot held.
void Attach(GLenum attachment, TTexture* t) {
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, t ? GLenum(t->target()) : GL_TEXTURE_2D,
                            t ? GLuint(t->index()) : 0, 0);
}

// Passing h as the bottom and 0 as the top turns y downwards: with h = 600, y = 0 is the top edge
// and y = 600 the bottom one. The projection matrix stays selected afterwards.
void TopLeftProjection(int32_t w, int32_t h) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(0, 0, w, h);
  glOrtho(0, w, h, 0, -1, 1);
}

// A copy with the rows in the opposite order.
Ref<TPixmap> FlipRows(const TPixmap* p) {
  Ref<TPixmap> out = CreatePixmap(p->Width(), p->Height(), p->Format(), 4);
  // Pixel bytes only, without any padding at the row's end: 5 pixels of 3 bytes give 15.
  size_t row = size_t(p->Width()) * size_t(p->BytesPerPixel());
  for (int32_t y = 0; y < p->Height(); ++y)
    std::copy(p->PixelPtr(0, y), p->PixelPtr(0, y) + row, out->PixelPtr(0, p->Height() - 1 - y));
  return out;
}

// The two targets only supply the sizes. What is read and written depends on the framebuffers and
// the read and draw buffers the caller has selected.
void Blit(TBuffer* src, TBuffer* dst, GLenum filter) {
  glBlitFramebufferEXT(0, 0, src->width(), src->height(), 0, 0, dst->width(), dst->height(),
                       GL_COLOR_BUFFER_BIT, filter);
}

}  // namespace

std::function<GLenum(GLenum)>& FramebufferStatusProbe() { return G().probe; }

GLenum CheckFramebufferStatus(GLenum target) {
  if (G().probe) return G().probe(target);
  return glCheckFramebufferStatusEXT(target);
}

void ResetNormalBufferWarning() { G().normalBufferWarningGiven = false; }

// --- TBuffer ---

TBuffer::TBuffer() {
  // Later targets leave the current one alone, but after ClearRenderTargets the next one
  // constructed takes the place again.
  if (!G().current) G().current = this;
}

TBuffer::~TBuffer() {
  // Name 0 belongs to the window and is not ours to delete; without a context no GL call may be
  // made.
  if (framebuffer != 0 && GLContextCurrent()) {
    GLuint f = GLuint(framebuffer);
    glDeleteFramebuffersEXT(1, &f);
  }
}

TBuffer* TBuffer::current() { return G().current.Get(); }

void TBuffer::Clear(int32_t clsmode) {
  if (clsmode == 0) return;
  glClearColor(DrawColor.x, DrawColor.y, DrawColor.z, DrawColor.w);
  GLbitfield mask = 0;
  if (clsmode & BUFFER_COLOR) mask |= GL_COLOR_BUFFER_BIT;
  if (clsmode & BUFFER_DEPTH) {
    mask |= GL_DEPTH_BUFFER_BIT;
    // glClear obeys the depth mask: with writes off, the depth would stay as it was.
    glDepthMask(GL_TRUE);
  }
  glClear(mask);
  if (clsmode & BUFFER_DEPTH) glDepthMask(GL_FALSE);
}

int32_t TBuffer::OffsetX() { return 0; }

// With drawheight 600 and a texture 512 high the result is 88.
int32_t TBuffer::OffsetY() {
  for (const Ref<TTexture>& c : colorbuffer)
    if (c) return drawheight - c->Height(0);
  if (depthbuffer) return drawheight - depthbuffer->Height(0);
  return 0;
}

int32_t TBuffer::width() {
  if (colorbuffer[0] || colorbuffer[1] || colorbuffer[2] || depthbuffer) return drawwidth;
  // The back buffer holds no textures, so it follows the window's size instead of storing one.
  return GraphicsWidth();
}

int32_t TBuffer::height() {
  if (colorbuffer[0] || colorbuffer[1] || colorbuffer[2] || depthbuffer) return drawheight;
  return GraphicsHeight();
}

void TBuffer::SetColorAttachments() {
  GLenum list[4];
  GLsizei count = 0;
  for (int32_t slot = 0; slot < 4; ++slot) {
    bool present = SlotTexture(*this, slot) != nullptr;
    // Empty slots below the last used one get GL_NONE, so shader outputs keep their numbers:
    // colour 0 and colour 1 without a normal buffer give attachment 0, none, attachment 2 and a
    // count of 3. With depth alone the count is 0 and no colour is written.
    list[slot] = present ? GLenum(GL_COLOR_ATTACHMENT0_EXT + slot) : GL_NONE;
    if (present) count = slot + 1;
  }
  glDrawBuffers(count, list);
}

void TBuffer::Restore() {
  // An error found here comes from earlier GL calls; throwing first leaves the bindings untouched.
  std::string error = glGetErrorString();
  if (!error.empty()) throw FatalError(error);
  // The current target counts, not the object the call is made on.
  TBuffer* cur = G().current.Get();
  if (!cur) {
    AppLog("No buffer.", APPLOG_ERROR);
    return;
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(cur->framebuffer));
  if (cur == G().back.Get()) {
    glReadBuffer(GL_BACK);
    // Only the back buffer gets its viewport and projection renewed here; for other targets
    // SetBuffer sets them.
    TopLeftProjection(cur->width(), cur->height());
  } else {
    cur->SetColorAttachments();
  }
}

void TBuffer::CheckTextures() {
  // Sampling a texture that is also being rendered to gives undefined results in GL. This only
  // reports such bindings and changes none.
  Ref<TTexture>* bound = TextureBinding(BINDING_TEXTURE_2D);
  for (int32_t unit = 0; unit < 32; ++unit) {
    TTexture* t = bound[unit].Get();
    if (!t) continue;
    for (int32_t m = 0; m < MAX_COLOR_BUFFERS; ++m)
      if (colorbuffer[m].Get() == t)
        AppLog("Color buffer " + std::to_string(m) + " is currently bound to texture unit " +
                   std::to_string(unit) + ".",
               APPLOG_ERROR);
    if (normalbuffer.Get() == t)
      AppLog("Normal buffer is currently bound to texture unit " + std::to_string(unit) + ".", APPLOG_ERROR);
    if (depthbuffer.Get() == t)
      AppLog("Depth buffer is currently bound to texture unit " + std::to_string(unit) + ".", APPLOG_ERROR);
  }
}

Ref<TPixmap> TBuffer::GetPixels() {
  if (framebuffer != 0 || this != G().back.Get()) {
    if (!colorbuffer[0]) return nullptr;
    // Texture rows come bottom-up like the framebuffer's: a saved target
    // must read top row first like a saved back buffer.
    Ref<TPixmap> p = colorbuffer[0]->GetPixels(0, 0);
    return p ? FlipRows(p) : nullptr;
  }
  int32_t w = width(), h = height();
  // A minimised window can report a size of 0.
  if (w <= 0 || h <= 0) return nullptr;
  Ref<TPixmap> p = CreatePixmap(w, h, PF_RGB888, 4);
  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Together with the alignment of 4 this makes GL lay rows out as the pixmap does: width 5 is 15
  // bytes, padded to 16.
  glPixelStorei(GL_PACK_ROW_LENGTH, w);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, p->Pixels());
  // Pack state is global to the context; 0 lets later reads use their own width again.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // GL rows run bottom-up; pictures top-down.
  Ref<TPixmap> flipped = FlipRows(p);
  // Reading through framebuffer 0 must not disturb a current framebuffer target.
  if (G().current) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(G().current->framebuffer));
  return flipped;
}

int32_t TBuffer::Save(const std::string& path, int32_t quality) {
  Ref<TPixmap> p = GetPixels();
  if (!p) return 0;
  std::string ext = GfxExtension(path);
  // The quality reaches only the JPEG writer; PNG gets a fixed level.
  if (ext == "jpg") SavePixmapJPEG(p, path, quality);
  else if (ext == "png") SavePixmapPNG(p, path, 5);
  else if (ext == "tga") SavePixmapTGA(p, path);
  return 0;
}

void TBuffer::CheckStatus() {
  // Judges the framebuffer bound now, not necessarily this object's, so callers bind before they
  // check.
  GLenum status = CheckFramebufferStatus(GL_FRAMEBUFFER_EXT);
  std::string text;
  switch (status) {
    case GL_FRAMEBUFFER_COMPLETE_EXT: return;
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT: text = "FBO error: Configuration unsupported"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT: text = "FBO error: Missing Attachment."; break;
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT: text = "FBO error: Incomplete format."; break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT: text = "FBO error: Incomplete draw buffer."; break;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT: text = "FBO error: Incomplete FBO attachment."; break;
    // Also takes 0, which GL returns when the check itself raised an error.
    default: text = "FBO error: " + std::to_string(status) + "!"; break;
  }
  Notify(text, true);
  // The program cannot draw on: end it, and say so to whoever started it.
  std::exit(EXIT_FAILURE);
}

// --- Creating and switching targets ---

void InitRenderTargets() {
  BufferGlobals& g = G();
  if (g.back) return;
  g.back = new TBuffer;
}

TBuffer* BackBuffer() { return G().back.Get(); }
TBuffer* GetBuffer() { return G().current.Get(); }
TBuffer* CurrentBuffer() { return G().current.Get(); }

Ref<TBuffer> CreateBuffer(int32_t width, int32_t height, int32_t flags) {
  RequireGLContext();
  if (width > glMaxTextureSize() || height > glMaxTextureSize()) return nullptr;
  // A zero-sized target (a minimised window) cannot be complete.
  if (width < 1 || height < 1) return nullptr;
  // The normal buffer counts because it takes a colour attachment; depth does not.
  int32_t wanted = 0;
  for (int32_t f : {BUFFER_COLOR0, BUFFER_COLOR1, BUFFER_COLOR2, BUFFER_NORMAL})
    if (flags & f) ++wanted;
  if (wanted > MaxColorBuffers()) return nullptr;
  // Must come before the new target: otherwise, with no target current, the constructor would make
  // this one current.
  InitRenderTargets();
  Ref<TBuffer> b(new TBuffer);
  b->drawwidth = width;
  b->drawheight = height;
  GLuint fbo = 0;
  glGenFramebuffersEXT(1, &fbo);
  b->framebuffer = int32_t(fbo);
  if (fbo == 0) AppLog("No framebuffer generated - " + glGetErrorString(), APPLOG_ERROR);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  const int32_t colorFlags[TBuffer::MAX_COLOR_BUFFERS] = {BUFFER_COLOR0, BUFFER_COLOR1, BUFFER_COLOR2};
  for (int32_t n = 0; n < TBuffer::MAX_COLOR_BUFFERS; ++n) {
    if (!(flags & colorFlags[n])) continue;
    Ref<TTexture> t = NewTargetTexture(width, height);
    // With no data to upload, GL_RGB merely has to be a valid client format; the storage is
    // GL_RGBA8.
    DefineLevel(t, GL_RGBA8, GL_RGB);
    int32_t slot = ColorSlot(n);
    Attach(GLenum(GL_COLOR_ATTACHMENT0_EXT + slot), t);
    b->colorattachmentsarray[slot] = int32_t(GL_COLOR_ATTACHMENT0_EXT + slot);
    b->colorbuffer[n] = t;
    ++b->colorattachments;
  }
  if (flags & BUFFER_DEPTH) {
    Ref<TTexture> t = NewTargetTexture(width, height);
    // A texture, so that CopyBuffer can draw it through the depth shader.
    DefineLevel(t, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT);
    Attach(GL_DEPTH_ATTACHMENT_EXT, t);
    b->depthbuffer = t;
  }
  if (flags & BUFFER_NORMAL) {
    Ref<TTexture> t = NewTargetTexture(width, height);
    bool floats = glExtensionSupported("GL_ARB_texture_float") != 0;
    DefineLevel(t, floats ? GL_RGBA16F_ARB : GL_RGBA8, GL_RGBA);
    Attach(GL_COLOR_ATTACHMENT1_EXT, t);
    b->colorattachmentsarray[1] = int32_t(GL_COLOR_ATTACHMENT1_EXT);
    b->normalbuffer = t;
    ++b->colorattachments;
    // Colour and depth are attached by now, so the whole combination is judged. CheckStatus is not
    // used here because it would end the program before the 8-bit format could be tried.
    if (floats && CheckFramebufferStatus(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
      if (!G().normalBufferWarningGiven) {
        G().normalBufferWarningGiven = true;
        AppLog("16-bit normal buffer not accepted, switching to 8-bit normal buffer.", APPLOG_WARNING);
      }
      DefineLevel(t, GL_RGBA8, GL_RGBA);
      Attach(GL_COLOR_ATTACHMENT1_EXT, t);
    }
  }
  // A target made without attachments gets them later (SetColorBuffer and
  // the others check it then); only one with attachments can be checked now.
  if (flags & (BUFFER_DEPTH | BUFFER_COLOR0 | BUFFER_COLOR1 | BUFFER_COLOR2 | BUFFER_NORMAL)) b->CheckStatus();
  // Hands the binding back, since a new target does not become current by being created. Restore
  // also raises any GL error left by the calls above.
  if (TBuffer* cur = G().current.Get()) cur->Restore();
  return b;
}

void SetBuffer(TBuffer* buffer) {
  if (!buffer) {
    AppLog("Null buffer passed to SetBuffer().", APPLOG_ERROR);
    return;
  }
  // Set before Restore, which binds whatever is recorded as current.
  G().current = buffer;
  buffer->Restore();
  TopLeftProjection(buffer->width(), buffer->height());
  // TopLeftProjection left the projection matrix selected; drawing code transforms the modelview
  // one.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void CopyRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t x2, int32_t y2, TPixmap* p1, TPixmap* p2) {
  // An empty source would give std::clamp an upper bound of -1, below its lower bound, which is
  // undefined.
  if (!p1 || !p2 || p1->Width() <= 0 || p1->Height() <= 0) return;
  for (int32_t px = 0; px < w; ++px) {
    int32_t dx = x2 + px;
    if (dx < 0 || dx >= p2->Width()) continue;
    // Reading past an edge repeats the border pixels: in a source 4 wide, x = 3 with w = 3 reads
    // column 3 three times.
    int32_t sx = std::clamp(x + px, 0, p1->Width() - 1);
    for (int32_t py = 0; py < h; ++py) {
      int32_t dy = y2 + py;
      if (dy < 0 || dy >= p2->Height()) continue;
      int32_t sy = std::clamp(y + py, 0, p1->Height() - 1);
      p2->WritePixel(dx, dy, p1->ReadPixel(sx, sy));
    }
  }
}

// --- Render-target functions and copies ---

void CopyBuffer(TBuffer* src, TBuffer* dst, int32_t flags) {
  if (!src || !dst) return;
  if (src == G().back.Get() || src == dst) return;
  bool toBack = dst == G().back.Get();
  auto bindPair = [&] {
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, GLuint(src->framebuffer));
    glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, GLuint(dst->framebuffer));
  };
  bindPair();
  // Equal sizes copy texel for texel; otherwise the blit scales with interpolation.
  GLenum filter = src->width() == dst->width() && src->height() == dst->height() ? GL_NEAREST : GL_LINEAR;

  if ((flags & BUFFER_DEPTH) && src->depthbuffer && (dst->depthbuffer || toBack) &&
      src->depthbuffer.Get() != dst->depthbuffer.Get()) {
    // SetBuffer below replaces the current target, so it is held here and made current again after
    // the draw.
    Ref<TBuffer> previous = G().current;
    // Bound again once the depth is copied.
    Ref<TShader> activeShader = ActiveShader();
    SetBuffer(dst);
    ClearBuffer(BUFFER_DEPTH);
    if (!Shader_DepthBlit) {
      Shader_DepthBlit = LoadShader("abstract::postfilter.vert", "abstract::DepthBlit.frag", "", 0);
      if (!Shader_DepthBlit) AppLog("Failed to load shader.", APPLOG_ERROR);
    }
    SetShader(Shader_DepthBlit);
    // GL writes no depth while the depth test is disabled.
    glEnable(GL_DEPTH_TEST);
    // Needed again because ClearBuffer has just switched depth writes off.
    glDepthMask(GL_TRUE);
    // The quad must change only depth, not the destination's colours.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // The negative height flips the picture, because texture rows run bottom-up while y grows
    // downwards here: for a height of 480 it goes from y = 480 up to 0.
    DrawImage(src->depthbuffer, 0, dst->height(), dst->width(), -dst->height());
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    SetShader(activeShader);
    if (previous) SetBuffer(previous);
    BindTexture(nullptr, 0);
    // SetBuffer replaced both bindings, and the colour blits below need src and dst again.
    if (flags & (BUFFER_COLOR0 | BUFFER_COLOR1 | BUFFER_COLOR2 | BUFFER_NORMAL)) bindPair();
  }
  if (flags & BUFFER_COLOR0) {
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    if (toBack) {
      if (src->colorbuffer[0]) {
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
        glDrawBuffer(GL_BACK);
        Blit(src, dst, filter);
      }
    } else {
      glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
      // Targets may share a texture, and blitting an image onto itself is undefined.
      if (src->colorbuffer[0] && dst->colorbuffer[0] && src->colorbuffer[0].Get() != dst->colorbuffer[0].Get())
        Blit(src, dst, filter);
    }
  }
  auto copySlot = [&](TTexture* a, TTexture* b, GLenum attachment) {
    // The back buffer has no numbered attachments to receive these.
    if (!a || !b || a == b || toBack) return;
    glReadBuffer(attachment);
    glDrawBuffer(attachment);
    Blit(src, dst, filter);
  };
  if (flags & BUFFER_NORMAL) copySlot(src->normalbuffer, dst->normalbuffer, GL_COLOR_ATTACHMENT1_EXT);
  if (flags & BUFFER_COLOR1) copySlot(src->colorbuffer[1], dst->colorbuffer[1], GL_COLOR_ATTACHMENT2_EXT);
  if (flags & BUFFER_COLOR2) copySlot(src->colorbuffer[2], dst->colorbuffer[2], GL_COLOR_ATTACHMENT3_EXT);
}

void SetColorBuffer(TBuffer* buffer, TTexture* colortexture, int32_t index) {
  if (!buffer || index < 0 || index >= TBuffer::MAX_COLOR_BUFFERS) return;
  int32_t slot = ColorSlot(index);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(buffer->framebuffer));
  Attach(GLenum(GL_COLOR_ATTACHMENT0_EXT + slot), colortexture);
  if (colortexture) {
    // Replacing a texture keeps the count; only filling an empty place raises it.
    if (!buffer->colorbuffer[index]) ++buffer->colorattachments;
    buffer->colorattachmentsarray[slot] = int32_t(GL_COLOR_ATTACHMENT0_EXT + slot);
  }
  buffer->colorbuffer[index] = colortexture;
  // Builds the list from the fields, so it runs after the assignment and while this framebuffer is
  // still bound.
  buffer->SetColorAttachments();
  // Detaching a target's last attachment makes it incomplete, which ends the program here.
  buffer->CheckStatus();
  if (buffer != G().current.Get() && G().current) G().current->Restore();
}

void SetDepthBuffer(TBuffer* buffer, TTexture* depthtexture) {
  if (!buffer || !depthtexture) return;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(buffer->framebuffer));
  // Depth is not part of the draw-buffer list, so no new list is sent.
  Attach(GL_DEPTH_ATTACHMENT_EXT, depthtexture);
  buffer->CheckStatus();
  buffer->depthbuffer = depthtexture;
  if (buffer != G().current.Get() && G().current) G().current->Restore();
}

void SetNormalBuffer(TBuffer* buffer, TTexture* normaltexture) {
  if (!buffer || !normaltexture) return;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(buffer->framebuffer));
  Attach(GL_COLOR_ATTACHMENT1_EXT, normaltexture);
  buffer->CheckStatus();
  buffer->normalbuffer = normaltexture;
  // Runs even when this target is current, because Restore then sends the draw-buffer list with
  // slot 1 included. Another target gets its list when SetBuffer makes it current.
  if (G().current) G().current->Restore();
}

TTexture* GetColorBuffer(TBuffer* buffer, int32_t index) {
  if (!buffer || index < 0 || index >= TBuffer::MAX_COLOR_BUFFERS) return nullptr;
  return buffer->colorbuffer[index].Get();
}

TTexture* GetDepthBuffer(TBuffer* buffer) { return buffer ? buffer->depthbuffer.Get() : nullptr; }
int32_t BufferWidth(TBuffer* buffer) { return NotNull(buffer, "BufferWidth")->width(); }
int32_t BufferHeight(TBuffer* buffer) { return NotNull(buffer, "BufferHeight")->height(); }

void ClearBuffer(int32_t clsmode) {
  if (TBuffer* cur = G().current.Get()) cur->Clear(clsmode);
}

void WireFrame(int32_t mode) { wireframemode = mode; }

int32_t SaveBuffer(TBuffer* buffer, const std::string& path, int32_t quality) {
  NotNull(buffer, "SaveBuffer")->Save(path, quality);
  return 0;
}

int32_t MaxColorBuffers() { return glMaxColorAttachments(); }

void ClearRenderTargets() {
  BufferGlobals& g = G();
  // Unbinds first, as dropping the references below may delete the framebuffer object in use.
  if (GLContextCurrent()) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  g.current = nullptr;
  g.back = nullptr;
  // An empty reference makes the next depth copy load the shader again.
  Shader_DepthBlit = nullptr;
}
