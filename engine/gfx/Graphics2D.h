#pragma once
#include <cstdint>

#include "core/Vec.h"

class TTexture;

// The 2D overlay: rectangles, images, points, lines (and text, gfx/Font.h) in
// the pixels of the current render target, origin at the top left, y growing
// downwards (the projection SetBuffer sets).

// Blend mode of the drawing functions (0 none, BLEND_ALPHA .. BLEND_MOD2X, 5
// alpha test only).
extern int32_t DrawBlend;
// The drawing colour; also the clear colour of render targets.
extern TVec4 DrawColor;
// Texture coordinate of the far corner of DrawRect; (width, height) while
// DrawImage draws a rectangle texture.
extern TVec2 DrawRectTexCoordMultiplier;

// Switches GL into a blend mode (1 to 5); never switches anything off; 0 and
// other values do nothing.
void SetBlendMode(int32_t blend);
// Multisampling on (not 0) or off.
void AntiAlias(int32_t mode);
// DrawBlend = blend.
void SetBlend(int32_t blend);
// Sets DrawColor; a TVec3 gives alpha 1.
void SetColor(const TVec4& color);
void SetColor(const TVec3& color);
// A filled rectangle; a negative width or height mirrors it (still visible
// with back faces culled).
void DrawRect(int32_t x, int32_t y, int32_t width, int32_t height);
// One point.
void Plot(int32_t x, int32_t y);
// A line from (x, y) to (x + width, y + height).
void DrawLine(int32_t x, int32_t y, int32_t width, int32_t height);
// A texture over a rectangle; a width or height of -1 takes the texture's
// size, a negative height flips the image vertically.
void DrawImage(TTexture* texture, int32_t x, int32_t y, int32_t width = -1, int32_t height = -1);
