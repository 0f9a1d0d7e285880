/*
 * Draws the 2D overlay in OpenGL's immediate mode from shared settings: the setters only store a
 * blend mode and a colour, and GL sees them when a drawing function runs. That function switches
 * the blending on, draws, then puts the colour back to white and turns blending off. DrawImage
 * goes through DrawRect and hands it the texture coordinate range in a global, which it sets back
 * to 1 afterwards.
 */
#include "gfx/Graphics2D.h"

#include <GL/glew.h>

#include "gfx/Texture.h"

int32_t DrawBlend = 0;
TVec4 DrawColor{1, 1, 1, 1};
TVec2 DrawRectTexCoordMultiplier{1, 1};

void SetBlendMode(int32_t blend) {
  switch (blend) {
    case 1:
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 2:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case 3:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ZERO, GL_SRC_COLOR);
      break;
    case 4:
      glEnable(GL_BLEND);
      // Source times target is added to target times source, twice their product: a source of 0.5
      // leaves the target as it was.
      glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
      break;
    case 5: glEnable(GL_ALPHA_TEST); break;
    default: break;
  }
}

void AntiAlias(int32_t mode) {
  if (mode) glEnable(GL_MULTISAMPLE_ARB);
  else glDisable(GL_MULTISAMPLE_ARB);
}

void SetBlend(int32_t blend) { DrawBlend = blend; }

void SetColor(const TVec4& color) { DrawColor = color; }

void SetColor(const TVec3& color) { DrawColor = TVec4{color.x, color.y, color.z, 1}; }

void DrawRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  SetBlendMode(DrawBlend);
  // A mirrored rectangle turns its winding round: keep it the front face.
  bool mirrored = (width < 0) != (height < 0) && width != 0 && height != 0;
  // Two negative sides turn the rectangle by half a circle and keep its winding, so only a single
  // negative side needs GL_CW.
  glFrontFace(mirrored ? GL_CW : GL_CCW);
  glColor4f(DrawColor.x, DrawColor.y, DrawColor.z, DrawColor.w);
  const TVec2 m = DrawRectTexCoordMultiplier;
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2i(x, y);
  glTexCoord2f(0, m.y);
  glVertex2i(x, y + height);
  glTexCoord2f(m.x, m.y);
  glVertex2i(x + width, y + height);
  glTexCoord2f(m.x, 0);
  glVertex2i(x + width, y);
  glEnd();
  glColor4f(1, 1, 1, 1);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glFrontFace(GL_CCW);
}

void Plot(int32_t x, int32_t y) {
  SetBlendMode(DrawBlend);
  glColor4f(DrawColor.x, DrawColor.y, DrawColor.z, DrawColor.w);
  glBegin(GL_POINTS);
  glVertex2i(x, y);
  glEnd();
  glColor4f(1, 1, 1, 1);
  glDisable(GL_BLEND);
}

void DrawLine(int32_t x, int32_t y, int32_t width, int32_t height) {
  SetBlendMode(DrawBlend);
  glColor4f(DrawColor.x, DrawColor.y, DrawColor.z, DrawColor.w);
  glBegin(GL_LINES);
  glVertex2i(x, y);
  glVertex2i(x + width, y + height);
  glEnd();
  glColor4f(1, 1, 1, 1);
  glDisable(GL_BLEND);
}

void DrawImage(TTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!texture) return;
  // As -1 stands for the texture's size, an image cannot be mirrored at a width of one pixel.
  if (width == -1) width = texture->Width(0);
  if (height == -1) height = texture->Height(0);
  GLenum target = GLenum(texture->target());
  // Rectangle textures are addressed in texels.
  if (target == GL_TEXTURE_RECTANGLE_ARB)
    DrawRectTexCoordMultiplier = TVec2{float(texture->Width(0)), float(texture->Height(0))};
  glEnable(target);
  texture->Bind(0);
  DrawRect(x, y, width, height);
  glDisable(target);
  // A 256 x 128 rectangle texture has set this to (256, 128); left so, it would stretch the
  // coordinates of the next DrawRect.
  DrawRectTexCoordMultiplier = TVec2{1, 1};
}
