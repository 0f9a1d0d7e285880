#pragma once
#include <cstdint>
#include <string>

#include "core/Object.h"

class TTexture;
class TPixmap;
class TShader;

// Flags of CreateBuffer and CopyBuffer; 1 and 2 are also the clear modes.
constexpr int32_t BUFFER_DEPTH = 1;
constexpr int32_t BUFFER_COLOR = 2;
constexpr int32_t BUFFER_COLOR0 = 2;
constexpr int32_t BUFFER_COLOR1 = 4;
constexpr int32_t BUFFER_COLOR2 = 8;
constexpr int32_t BUFFER_COLOR3 = 16;  // declared only; CreateBuffer ignores it
constexpr int32_t BUFFER_NORMAL = 32;

// A render target: the window's back buffer (framebuffer 0, no textures) or a
// framebuffer object whose attachments are shared textures. Colour buffer 0
// sits in colour attachment 0, the normal buffer in attachment 1 and colour
// buffers 1 and 2 in attachments 2 and 3, so a fragment shader writes colour
// 0, normal, colour 1, colour 2 to outputs 0 to 3. Exactly one target is
// current at a time.
class TBuffer : public Object {
public:
  static constexpr int32_t MAX_COLOR_BUFFERS = 3;

  // The first target made becomes current.
  TBuffer();
  // Deletes the framebuffer object (the textures go with their last holder).
  ~TBuffer() override;

  int32_t framebuffer = 0;
  Ref<TTexture> colorbuffer[MAX_COLOR_BUFFERS];
  Ref<TTexture> depthbuffer;
  Ref<TTexture> normalbuffer;
  int32_t drawwidth = 0, drawheight = 0;
  int32_t bvmhandle = 0;
  int32_t colorattachments = 0;
  int32_t colorattachmentsarray[4] = {0, 0, 0, 0};

  // Clears what is bound now with DrawColor: 2 the colour, 1 the depth (depth
  // writes are switched on for it and left off), both may be combined.
  virtual void Clear(int32_t clsmode);
  // Always 0.
  virtual int32_t OffsetX();
  // drawheight minus the height of the first colour texture (else the depth
  // texture); 0 without either.
  virtual int32_t OffsetY();
  // The drawing size with a colour or depth texture, else the window's size.
  virtual int32_t width();
  virtual int32_t height();
  // Sends this framebuffer's draw-buffer list: one entry per attachment slot
  // up to the last one holding a texture.
  virtual void SetColorAttachments();
  // Rebinds the current target (raises FatalError for a pending GL error).
  virtual void Restore();
  // Logs an error for each of this target's textures that TextureBinding
  // records as bound.
  virtual void CheckTextures();
  // Writes the pixels to a jpg, png or tga file chosen by the extension;
  // nothing for another extension or without pixels. Returns 0.
  virtual int32_t Save(const std::string& path, int32_t quality = 75);
  // The back buffer top row first, or colour buffer 0 of a framebuffer
  // target; Null without colour buffer 0.
  virtual Ref<TPixmap> GetPixels();
  // Checks the bound framebuffer; an incomplete one shows its reason in a
  // serious notice and ends the program with a failure status.
  virtual void CheckStatus();

  // The current render target.
  static TBuffer* current();
};

// Creates the back buffer (the first target, so it becomes current); runs once.
void InitRenderTargets();
// A new framebuffer target with the attachments the flags ask for; Null when
// the size exceeds the maximum texture size or too many colour attachments
// are asked for.
Ref<TBuffer> CreateBuffer(int32_t width, int32_t height, int32_t flags);
TBuffer* BackBuffer();
// Makes a target current: binds it and sets the viewport and a 2D projection
// with the origin at the top left, y growing downwards. Null is an error.
void SetBuffer(TBuffer* buffer);
TBuffer* GetBuffer();
TBuffer* CurrentBuffer();
// Copies a w x h rectangle from p1 at (x, y) to p2 at (x2, y2): source
// coordinates are clamped to p1, destination pixels outside p2 are skipped.
void CopyRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t x2, int32_t y2, TPixmap* p1,
              TPixmap* p2);

// Copies the attachments selected by flags (BUFFER_...) from src to dst: depth
// through a shader quad, colours by scaled blits. Nothing from the back
// buffer or onto itself; missing or shared attachments are skipped.
void CopyBuffer(TBuffer* src, TBuffer* dst, int32_t flags);
// Attaches a texture as colour buffer index (0 to 2); Null detaches it.
void SetColorBuffer(TBuffer* buffer, TTexture* colortexture, int32_t index);
// Attaches a (not Null) texture as the depth texture.
void SetDepthBuffer(TBuffer* buffer, TTexture* depthtexture);
// Attaches a (not Null) texture as the normal buffer.
void SetNormalBuffer(TBuffer* buffer, TTexture* normaltexture);
// Colour buffer index (0 to 2), or Null.
TTexture* GetColorBuffer(TBuffer* buffer, int32_t index = 0);
TTexture* GetDepthBuffer(TBuffer* buffer);
int32_t BufferWidth(TBuffer* buffer);
int32_t BufferHeight(TBuffer* buffer);
// Clears the current target (1 depth, 2 colour).
void ClearBuffer(int32_t clsmode = BUFFER_COLOR | BUFFER_DEPTH);
// Sets the wireframe switch the cameras read.
void WireFrame(int32_t mode);
extern int32_t wireframemode;
// Writes a target to an image file (see TBuffer::Save); returns 0.
int32_t SaveBuffer(TBuffer* buffer, const std::string& path, int32_t quality = 75);
// The colour attachments a framebuffer can have.
int32_t MaxColorBuffers();
// The depth-copy program, loaded on the first depth copy and kept.
extern Ref<TShader>& Shader_DepthBlit;

// Drops the back buffer and every current-target reference; call before the
// context goes.
void ClearRenderTargets();
